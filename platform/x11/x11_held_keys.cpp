/*
 * Reads the server's 256-bit key map under a mutex and turns each set bit into a name, falling
 * back to the keycode's number where no keysym or name exists.
 */
#include "platform/x11/x11_held_keys.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace parlavo::platform::x11 {

Result<std::unique_ptr<X11HeldKeys>> X11HeldKeys::open(const char* display_name) {
  Display* display = XOpenDisplay(display_name);
  if (!display) return fail("cannot open the X display for the keyboard state");
  return std::unique_ptr<X11HeldKeys>(new X11HeldKeys(display));
}

X11HeldKeys::~X11HeldKeys() { XCloseDisplay(display_); }

Result<std::vector<std::string>> X11HeldKeys::held() {
  std::lock_guard lock(mutex_);
  char keys[32] = {};
  XQueryKeymap(display_, keys);
  std::vector<std::string> out;
  // X keycodes start at 8. The map has one bit per keycode, eight to a byte: keycode 37 is bit 5
  // of byte 4.
  for (int keycode = 8; keycode < 256; ++keycode) {
    if (!(keys[keycode / 8] & (1 << (keycode % 8)))) continue;
    const KeySym sym = XkbKeycodeToKeysym(display_, static_cast<KeyCode>(keycode), 0, 0);
    const char* name = sym != NoSymbol ? XKeysymToString(sym) : nullptr;
    out.push_back(name ? name : "keycode " + std::to_string(keycode));
  }
  return out;
}

}  // namespace parlavo::platform::x11
