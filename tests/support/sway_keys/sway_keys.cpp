// sway-keys: plays the user's keyboard on a wlroots compositor (the sway
// test desktop, scripts/test-env/45-sway.sh) through a virtual keyboard of
// its own with the layout given, as if the user typed: the keys reach the
// focused window and sway's bindings.
//
//   sway-keys [--layout LAYOUT[:VARIANT]] -   one command a line from
//       standard input, each answered with "ok" (or "error ...") once the
//       compositor has taken it, so a caller can hold keys across the steps
//       of a test
//
// Commands, KEY an xkb keysym name (ctrl, shift and escape stand for
// Control_L, Shift_L and Escape):
//   down KEY   press KEY
//   up KEY     release KEY
//   tap KEY    press and release KEY
//
// The layout defaults to "de". Keys still pressed at the end are released.

#include <xkbcommon/xkbcommon.h>

#include <cstdio>
#include <iostream>
#include <set>
#include <string>

#include "platform/wayland/keymap.hpp"
#include "platform/wayland/virtual_keyboard.hpp"
#include "platform/wayland/wayland_display.hpp"

namespace {

using parlavo::platform::wayland::KeyboardLayout;
using parlavo::platform::wayland::VirtualKeyboard;
using parlavo::platform::wayland::WaylandDisplay;

std::string keymap_text(const std::string& layout) {
  const auto colon = layout.find(':');
  const std::string name = layout.substr(0, colon);
  const std::string variant = colon == std::string::npos ? "" : layout.substr(colon + 1);
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  const xkb_rule_names names{"evdev", "pc105", name.c_str(), variant.c_str(), ""};
  xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  std::string text;
  if (keymap) {
    char* printed = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
    text = printed;
    free(printed);
    xkb_keymap_unref(keymap);
  }
  xkb_context_unref(context);
  return text;
}

std::uint32_t keysym_of(std::string name) {
  if (name == "ctrl") name = "Control_L";
  if (name == "shift") name = "Shift_L";
  if (name == "escape") name = "Escape";
  return xkb_keysym_from_name(name.c_str(), XKB_KEYSYM_NO_FLAGS);
}

}  // namespace

int main(int argc, char** argv) {
  std::string layout_name = "de";
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--layout") layout_name = argv[i + 1];
  }
  auto layout = std::make_shared<KeyboardLayout>();
  const auto text = keymap_text(layout_name);
  if (text.empty() || !layout->load(text)) {
    std::cerr << "sway-keys: no keymap for the layout " << layout_name << "\n";
    return 2;
  }
  auto connected = WaylandDisplay::connect();
  if (!connected) {
    std::cerr << "sway-keys: " << connected.error().message << "\n";
    return 2;
  }
  std::shared_ptr<WaylandDisplay> display = std::move(*connected);
  // The user's keymap as the layout has it.
  auto keyboard = VirtualKeyboard::open(display, layout, false);
  if (!keyboard) {
    std::cerr << "sway-keys: " << keyboard.error().message << "\n";
    return 2;
  }
  std::set<std::uint32_t> held;
  std::string line;
  while (std::getline(std::cin, line)) {
    const auto space = line.find(' ');
    const std::string verb = line.substr(0, space);
    const std::string key = space == std::string::npos ? "" : line.substr(space + 1);
    const auto sym = keysym_of(key);
    const auto stroke = sym == XKB_KEY_NoSymbol ? std::nullopt : layout->stroke(sym);
    parlavo::Status done = {};
    if (!stroke) {
      done = parlavo::fail("an unknown key");
    } else if (verb != "down" && verb != "up" && verb != "tap") {
      done = parlavo::fail("an unknown command");
    } else {
      if (verb != "up") done = (*keyboard)->key_code(stroke->code, true);
      if (done && verb != "down") done = (*keyboard)->key_code(stroke->code, false);
      if (done) {
        if (verb == "down") held.insert(stroke->code);
        else held.erase(stroke->code);
        done = display->roundtrip();
      }
    }
    std::cout << (done ? std::string("ok") : "error " + done.error().message) << std::endl;
  }
  for (const auto code : held) (void)(*keyboard)->key_code(code, false);
  (void)display->roundtrip();
  return 0;
}
