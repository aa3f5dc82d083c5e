#include "platform/x11/input_idle.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace parlavo::platform::x11 {

std::optional<std::uint64_t> x11_input_idle_ms() {
  // A connection per question: the watcher asks every few seconds at most,
  // and a display that went away must not leave a dead connection behind.
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return std::nullopt;
  std::optional<std::uint64_t> idle;
  int event_base = 0;
  int error_base = 0;
  if (XScreenSaverQueryExtension(display, &event_base, &error_base) != 0) {
    if (XScreenSaverInfo* info = XScreenSaverAllocInfo()) {
      if (XScreenSaverQueryInfo(display, DefaultRootWindow(display), info) != 0) idle = info->idle;
      XFree(info);
    }
  }
  XCloseDisplay(display);
  return idle;
}

}  // namespace parlavo::platform::x11
