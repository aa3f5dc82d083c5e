/*
 * Maps the framework's key code names to X keysyms through one table. The table is built at the
 * first lookup and stays unchanged for the rest of the process; runs of letters, digits and
 * function keys are computed, the other keys are listed by hand.
 */
#include "platform/x11/shortcut_keysyms.hpp"

#include <X11/X.h>
#include <X11/keysym.h>
#include <fmt/format.h>

#include <array>
#include <string>
#include <vector>

namespace parlavo::platform::x11 {

namespace {

struct KeyName {
  std::string code;
  unsigned long keysym;
};

// A function-local static is initialised once even when several threads make the first call
// together.
const std::vector<KeyName>& key_names() {
  static const std::vector<KeyName> names = [] {
    std::vector<KeyName> v;
    // Lower-case keysyms, the ones a letter key gives without Shift: "KeyC" becomes XK_a + 2,
    // which is XK_c.
    for (char c = 'A'; c <= 'Z'; ++c) v.push_back({std::string("Key") + c, XK_a + static_cast<unsigned long>(c - 'A')});
    for (char c = '0'; c <= '9'; ++c) {
      v.push_back({std::string("Digit") + c, XK_0 + static_cast<unsigned long>(c - '0')});
      v.push_back({std::string("Numpad") + c, XK_KP_0 + static_cast<unsigned long>(c - '0')});
    }
    // X numbers these keysyms without gaps, so F5 is XK_F1 + 4. F25 and above are not in the
    // table.
    for (int f = 1; f <= 24; ++f) v.push_back({fmt::format("F{}", f), XK_F1 + static_cast<unsigned long>(f - 1)});
    // The size must equal the number of entries: one entry too many does not compile, and one too
    // few leaves an empty name with keysym 0 at the end.
    const std::array<KeyName, 40> named{{
        {"Space", XK_space},
        {"Enter", XK_Return},
        {"Escape", XK_Escape},
        {"Tab", XK_Tab},
        {"Backspace", XK_BackSpace},
        {"Delete", XK_Delete},
        {"Insert", XK_Insert},
        {"Home", XK_Home},
        {"End", XK_End},
        {"PageUp", XK_Page_Up},
        {"PageDown", XK_Page_Down},
        {"ArrowUp", XK_Up},
        {"ArrowDown", XK_Down},
        {"ArrowLeft", XK_Left},
        {"ArrowRight", XK_Right},
        {"Minus", XK_minus},
        {"Equal", XK_equal},
        {"BracketLeft", XK_bracketleft},
        {"BracketRight", XK_bracketright},
        {"Backslash", XK_backslash},
        {"Semicolon", XK_semicolon},
        {"Quote", XK_apostrophe},
        {"Backquote", XK_grave},
        {"Comma", XK_comma},
        {"Period", XK_period},
        {"Slash", XK_slash},
        {"CapsLock", XK_Caps_Lock},
        {"PrintScreen", XK_Print},
        {"ScrollLock", XK_Scroll_Lock},
        {"Pause", XK_Pause},
        {"NumLock", XK_Num_Lock},
        {"ContextMenu", XK_Menu},
        {"NumpadAdd", XK_KP_Add},
        {"NumpadSubtract", XK_KP_Subtract},
        {"NumpadMultiply", XK_KP_Multiply},
        {"NumpadDivide", XK_KP_Divide},
        {"NumpadDecimal", XK_KP_Decimal},
        {"NumpadEnter", XK_KP_Enter},
        {"NumpadEqual", XK_KP_Equal},
        {"IntlBackslash", XK_less},
    }};
    v.insert(v.end(), named.begin(), named.end());
    return v;
  }();
  return names;
}

}  // namespace

// Compares the whole name and its case, so "keya" finds nothing.
unsigned long shortcut_keysym(std::string_view code) {
  for (const auto& key : key_names()) {
    if (key.code == code) return key.keysym;
  }
  return NoSymbol;
}

}  // namespace parlavo::platform::x11
