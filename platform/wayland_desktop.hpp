#pragma once
// The Wayland back end as one bundle, made at start-up once the session
// plan says Wayland: the compositor connection, the clipboard, the user's
// keymap, and the portal's keyboard, each present when the plan picked it.

#include <memory>

#include "delivery/clipboard_paste.hpp"
#include "delivery/platform.hpp"
#include "platform/portal/remote_desktop_keys.hpp"
#include "platform/session.hpp"
#include "platform/wayland/clipboard_port.hpp"
#include "platform/wayland/data_control_clipboard.hpp"
#include "platform/wayland/keymap.hpp"
#include "platform/wayland/wayland_display.hpp"
#include "platform/wayland/wayland_window_system.hpp"

namespace parlavo::platform {

struct WaylandDesktop {
  Plan plan;
  std::shared_ptr<wayland::WaylandDisplay> display;
  std::shared_ptr<wayland::KeyboardLayout> layout = std::make_shared<wayland::KeyboardLayout>();
  std::unique_ptr<wayland::SeatKeymap> keymap;
  std::shared_ptr<wayland::DataControlClipboard> clipboard;
  std::shared_ptr<portal::RemoteDesktopSession> remote;
  // The restores of the typing method's pastes: a newer one takes the slot
  // over.
  std::shared_ptr<delivery::PasteRestoreSlot> restore_slot = std::make_shared<delivery::PasteRestoreSlot>();

  // Opens what the plan picked; a mechanism that fails to open is logged
  // and left out (its job then has none).
  static Result<std::shared_ptr<WaylandDesktop>> open(Plan plan);
  ~WaylandDesktop();

  std::shared_ptr<delivery::ClipboardPort> clipboard_port() const;
  // Pastes text through the clipboard, the typing method's way for
  // characters the layout lacks; the user's clipboard is put back by the
  // same rule as after a clipboard paste.
  portal::PasteFallback paste_fallback() const;
  delivery::KeySimulatorFactory key_factory() const;
  // Taps Esc on the portal's keyboard.
  std::function<Status()> escape() const;
  // The windows where the desktop tells nothing of them (no KWin script).
  std::shared_ptr<wayland::WaylandWindowSystem> window_system() const;
};

}  // namespace parlavo::platform
