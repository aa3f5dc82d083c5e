/*
 * Collects raw key presses and releases from the X server and names them, so that a test can
 * compare them in order. The constructor selects the events on a connection of its own, and
 * until() drains that connection; call it only once ready() is true.
 */
#include "tests/delivery/x11_key_watch.hpp"

#include <poll.h>

#include "platform/x11/xlib.hpp"
// xlib.hpp drops Xlib's Status macro, which XInput2's declarations use.
#define Status int
#include <X11/extensions/XInput2.h>
#undef Status

namespace parlavo::test {

KeyWatch::KeyWatch() : display_(XOpenDisplay(nullptr)) {
  int opcode = 0, event = 0, error = 0;
  if (!display_ || !XQueryExtension(display_, "XInputExtension", &opcode, &event, &error)) return;
  unsigned char mask_bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(mask_bits, XI_RawKeyPress);
  XISetMask(mask_bits, XI_RawKeyRelease);
  // Master devices only: with the physical ones selected too, one keystroke would be reported
  // twice.
  XIEventMask mask{XIAllMasterDevices, sizeof mask_bits, mask_bits};
  XISelectEvents(display_, DefaultRootWindow(display_), &mask, 1);
  XSync(display_, False);  // selected before the caller sends anything
  opcode_ = opcode;
}

KeyWatch::~KeyWatch() {
  if (display_) XCloseDisplay(display_);
}

std::vector<SeenKey> KeyWatch::until(const SeenKey& last, std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  std::vector<SeenKey> keys;
  const auto deadline = Clock::now() + limit;
  // Keys after `last` stay queued for the next call.
  while (keys.empty() || keys.back() != last) {
    // Poll only when Xlib's queue is empty, since events it has already read no longer wake the
    // socket.
    if (!XPending(display_)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left <= std::chrono::milliseconds::zero()) break;
      pollfd fd{ConnectionNumber(display_), POLLIN, 0};
      ::poll(&fd, 1, static_cast<int>(left.count()));
      continue;
    }
    XEvent event;
    XNextEvent(display_, &event);
    if (event.xcookie.type != GenericEvent || event.xcookie.extension != opcode_) continue;
    if (!XGetEventData(display_, &event.xcookie)) continue;
    const auto* raw = static_cast<const XIRawEvent*>(event.xcookie.data);
    // Group 0, level 0 ignores modifiers: Shift+v is still "v".
    const KeySym keysym = XkbKeycodeToKeysym(display_, static_cast<KeyCode>(raw->detail), 0, 0);
    const char* name = XKeysymToString(keysym);
    keys.push_back({event.xcookie.evtype == XI_RawKeyPress, name ? name : "?"});
    XFreeEventData(display_, &event.xcookie);
  }
  return keys;
}

}  // namespace parlavo::test
