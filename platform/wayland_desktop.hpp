#pragma once
// The Wayland back end as one bundle, made at start-up once the session
// plan says Wayland: the compositor connection, the clipboard, the user's
// keymap, the keyboard keys go through (the portal's, or a virtual
// keyboard on wlroots compositors) and the seat's idle time, each present
// when the plan picked it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "platform/api/clipboard.hpp"
#include "platform/api/keys.hpp"
#include "platform/portal/remote_desktop_keys.hpp"
#include "platform/session.hpp"
#include "platform/wayland/clipboard_port.hpp"
#include "platform/wayland/data_control_clipboard.hpp"
#include "platform/wayland/keymap.hpp"
#include "platform/wayland/layout_keys.hpp"
#include "platform/wayland/seat_idle_time.hpp"
#include "platform/wayland/virtual_keyboard.hpp"
#include "platform/wayland/wayland_display.hpp"
#include "platform/wayland/wayland_window_system.hpp"
#include "runtime/named_thread.hpp"

namespace parlavo::platform {

struct WaylandDesktop {
  Plan plan;
  std::shared_ptr<wayland::WaylandDisplay> display;
  std::shared_ptr<wayland::KeyboardLayout> layout = std::make_shared<wayland::KeyboardLayout>();
  std::unique_ptr<wayland::SeatKeymap> keymap;
  std::shared_ptr<wayland::DataControlClipboard> clipboard;
  std::shared_ptr<portal::RemoteDesktopSession> remote;
  std::shared_ptr<wayland::VirtualKeyboard> virtual_keyboard;
  std::shared_ptr<wayland::SeatIdleTime> idle_time;
  // Opens the portal's keyboard at start-up ("parlavo-keys-start").
  NamedThread keys_start;

  // Opens what the plan picked; a mechanism that fails to open is logged
  // and left out (its job then has none). `data_folder` keeps the portal's
  // restore token.
  static Result<std::shared_ptr<WaylandDesktop>> open(Plan plan, std::filesystem::path data_folder = {});
  ~WaylandDesktop();

  // Opens the key session now, on a thread of its own: the desktop may ask
  // the user, which must happen before any hotkey, not after it; its
  // question is a dialog of `parent_window` (the portal's window handle,
  // empty for none). `done` gets the outcome on that thread; nothing when
  // no portal keyboard was picked. Called once.
  void start_keys(std::string parent_window, std::function<void(Status)> done);

  std::shared_ptr<ClipboardPort> clipboard_port() const;
  // The keyboard the plan picked; null when none opened.
  std::shared_ptr<wayland::KeysymKeyboard> keyboard() const;
  // Taps Esc on the simulated keyboard.
  std::function<Status()> escape() const;
  // Milliseconds since the user's last input; empty when the plan found no
  // way to tell.
  std::function<std::optional<std::uint64_t>()> input_idle_ms() const;
  // The windows where the desktop tells nothing of them (no KWin script).
  std::shared_ptr<wayland::WaylandWindowSystem> window_system() const;
};

}  // namespace parlavo::platform
