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
// refuse.

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "delivery/platform.hpp"
#include "platform/portal/portal_request.hpp"
#include "platform/wayland/keymap.hpp"
#include "platform/wayland/layout_keys.hpp"

namespace parlavo::platform::portal {

class RemoteDesktopSession final : public wayland::KeysymKeyboard {
 public:
  // An error when the portal offers no RemoteDesktop.
  static Result<std::shared_ptr<RemoteDesktopSession>> open(std::shared_ptr<wayland::KeyboardLayout> layout);
  ~RemoteDesktopSession() override;

  // Press (true) or release one key by keysym; any thread.
  Status keysym(std::uint32_t keysym, bool press) override;
  // The number of sessions opened so far (a test reads it).
  int sessions_started() const;
  const wayland::KeyboardLayout& layout() const override { return *layout_; }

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

}  // namespace parlavo::platform::portal
