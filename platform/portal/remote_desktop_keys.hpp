#pragma once
// Simulated keys through the desktop portal's RemoteDesktop interface. One
// session (keyboard only) is opened at the first key and kept for the life
// of the program: the desktop may ask the user to allow it, and a session a
// dictation opened would ask again each time. The desktop drops the first
// key of a new session now and then, so a new session starts with a Shift
// tap that nobody needs.
//
// Keys go by evdev key code, taken from the user's keymap for the keysym
// wanted; a keysym the layout lacks goes by keysym, which the desktop may
// refuse. Text is typed up to the first character the layout cannot give;
// the rest is pasted through the clipboard (the caller's paste fallback).

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "delivery/platform.hpp"
#include "platform/portal/portal_request.hpp"
#include "platform/wayland/keymap.hpp"

namespace parlavo::platform::portal {

class RemoteDesktopSession {
 public:
  // An error when the portal offers no RemoteDesktop.
  static Result<std::shared_ptr<RemoteDesktopSession>> open(std::shared_ptr<wayland::KeyboardLayout> layout);
  ~RemoteDesktopSession();

  // Press (true) or release one key by keysym; any thread.
  Status keysym(std::uint32_t keysym, bool press);
  // The number of sessions opened so far (a test reads it).
  int sessions_started() const;
  const wayland::KeyboardLayout& layout() const { return *layout_; }

 private:
  RemoteDesktopSession(Connection bus, std::shared_ptr<wayland::KeyboardLayout> layout)
      : bus_(std::move(bus)), layout_(std::move(layout)) {}
  Status ensure_started();  // with the lock held
  Status send_code(std::uint32_t code, bool press);
  Status notify_key(const char* method, std::uint32_t key, bool press);

  Connection bus_;
  std::shared_ptr<wayland::KeyboardLayout> layout_;
  mutable std::mutex mutex_;
  std::string handle_;
  int started_ = 0;
};

// Writes text to the clipboard and pastes it into the focused window.
using PasteFallback = std::function<Status(std::string_view text)>;

class RemoteDesktopKeys final : public delivery::KeySimulator {
 public:
  RemoteDesktopKeys(std::shared_ptr<RemoteDesktopSession> session, PasteFallback paste)
      : session_(std::move(session)), paste_(std::move(paste)) {}

  Status key(delivery::NamedKey key, delivery::Direction direction) override;
  Status raw_key(delivery::RawKey key, delivery::Direction direction) override;
  Status type_text(std::string_view text) override;

 private:
  Status send(std::uint32_t keysym, delivery::Direction direction);
  std::shared_ptr<RemoteDesktopSession> session_;
  PasteFallback paste_;
};

// Instances over one shared session: the input lock's fresh simulators.
delivery::KeySimulatorFactory remote_desktop_keys_factory(std::shared_ptr<RemoteDesktopSession> session,
                                                          PasteFallback paste);

}  // namespace parlavo::platform::portal
