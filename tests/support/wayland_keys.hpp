#pragma once
// The simulated keyboards of a Wayland test desktop, made as the program
// makes them: the clipboard paste takes what the layout cannot type.

#include <memory>

#include "delivery/clipboard_paste.hpp"
#include "delivery/typing_fallback.hpp"
#include "platform/desktop.hpp"
#include "platform/wayland_desktop.hpp"

namespace parlavo::platform {

// The keyboards a paste uses on `wayland`, with the clipboard paste for
// what the layout cannot type, as the program makes them.
inline KeySimulatorFactory key_factory(std::shared_ptr<WaylandDesktop> wayland) {
  auto slot = std::make_shared<delivery::PasteRestoreSlot>();
  return Desktop(std::move(wayland))
      .key_factory([slot](std::shared_ptr<ClipboardPort> clipboard, KeySimulatorFactory layout_keys) {
        return delivery::clipboard_typing_fallback(std::move(clipboard), std::move(layout_keys), slot);
      });
}
inline KeySimulatorFactory key_factory(WaylandDesktop& wayland) {
  return key_factory(std::shared_ptr<WaylandDesktop>(std::shared_ptr<void>(), &wayland));
}

}  // namespace parlavo::platform
