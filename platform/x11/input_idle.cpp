/*
 * Answers each idle question over a lazily opened display connection that all callers share under
 * one mutex, giving nothing whenever a step fails.
 */
#include "platform/x11/input_idle.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace parlavo::platform::x11 {

X11InputIdle::~X11InputIdle() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

std::optional<std::uint64_t> X11InputIdle::idle_ms() {
  // Held for the whole call, so two threads can neither open the connection twice nor use it at
  // once.
  std::lock_guard lock(mutex_);
  if (display_ == nullptr) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return std::nullopt;
    int event_base = 0;
    int error_base = 0;
    if (XScreenSaverQueryExtension(display, &event_base, &error_base) == 0) {
      XCloseDisplay(display);
      return std::nullopt;
    }
    // Stored only after the extension check, so display_ is either null or usable.
    display_ = display;
  }
  std::optional<std::uint64_t> idle;
  if (XScreenSaverInfo* info = XScreenSaverAllocInfo()) {
    if (XScreenSaverQueryInfo(display_, DefaultRootWindow(display_), info) != 0) idle = info->idle;
    XFree(info);
  }
  return idle;
}

}  // namespace parlavo::platform::x11
