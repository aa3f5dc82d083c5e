#pragma once
// Simulated keys through the desktop portal's RemoteDesktop interface. One
// session (keyboard only) is opened at start-up and kept for the life of
// the program: the desktop may ask the user to allow it, and a session a
// dictation opened would ask again each time. Where each session asks
// (GNOME's dialog, which takes the focus), a session that could not be
// opened or that the desktop closed is not opened again at a key: the key
// fails instead. Where the portal offers restore tokens (RemoteDesktop
// version 2), the token is kept in a file so the next start is not asked.
// The desktop drops the first key of a new session now and then, so a new
// session starts with a Shift tap that nobody needs.
//
// Keys go by evdev key code, taken from the user's keymap for the keysym
// wanted; a keysym the layout lacks goes by keysym, which the desktop may
// refuse. The letter of a shortcut goes by the key code of any layout that
// has it.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

#include "platform/api/windows.hpp"
#include "platform/portal/portal_request.hpp"
#include "platform/wayland/keymap.hpp"
#include "platform/wayland/layout_keys.hpp"

namespace parlavo::platform::portal {

struct RemoteDesktopOptions {
  // Off where each new session asks the user.
  bool reopen_at_key = true;
  // The restore token's file; none kept when empty.
  std::filesystem::path token_file;
};

class RemoteDesktopSession final : public wayland::KeysymKeyboard {
 public:
  // An error when the portal offers no RemoteDesktop.
  static Result<std::shared_ptr<RemoteDesktopSession>> open(std::shared_ptr<wayland::KeyboardLayout> layout,
                                                            RemoteDesktopOptions options = {});
  ~RemoteDesktopSession() override;

  // Opens the session now (the user may be asked, in a dialog of
  // `parent_window`, the portal's window handle); waits for the answer
  // unless `stop` is requested. Already open: nothing to do.
  Status start(std::stop_token stop = {}, std::string parent_window = {});

  // Press (true) or release one key by keysym; any thread.
  Status keysym(std::uint32_t keysym, bool press) override;
  // By key code alone, as the user presses it: the desktop reads it in the
  // group the user has active. The portal cannot lend a key a letter: a
  // keymap without it fails ("has no key for").
  Status shortcut_letter(std::uint32_t keysym, bool press) override;
  // The number of sessions opened so far (a test reads it).
  int sessions_started() const;
  const wayland::KeyboardLayout& layout() const override { return *layout_; }

 private:
  RemoteDesktopSession(Connection bus, std::shared_ptr<wayland::KeyboardLayout> layout, std::uint32_t version,
                       RemoteDesktopOptions options)
      : bus_(std::move(bus)), layout_(std::move(layout)), version_(version), options_(std::move(options)) {}
  Status ensure_started(std::stop_token stop = {});  // with the lock held
  Status open_session(std::stop_token stop);       // with the lock held
  std::string parent_window_;
  Status send_code(std::uint32_t code, bool press);
  // Sends `key` (press or release) through the session, opened if need be
  // and once again when the desktop closed it.
  Status send_through_session(const std::function<Status()>& key);
  Status notify_key(const char* method, std::uint32_t key, bool press);

  Connection bus_;
  std::shared_ptr<wayland::KeyboardLayout> layout_;
  std::uint32_t version_;
  RemoteDesktopOptions options_;
  mutable std::mutex mutex_;
  std::string handle_;
  int started_ = 0;
  bool tried_ = false;
  std::string refusal_;  // why the last opening failed
};

// The restore token kept in `file` (empty when there is none), and its
// replacement, readable by the user alone.
std::string read_restore_token(const std::filesystem::path& file);
Status write_restore_token(const std::filesystem::path& file, std::string_view token);

}  // namespace parlavo::platform::portal
