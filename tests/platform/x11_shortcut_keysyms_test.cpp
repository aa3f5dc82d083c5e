// The X keysyms of the shortcuts' key names: every name the grammar takes
// has one, so no binding fails its grab for want of a table row.

#include <gtest/gtest.h>

#include "framework/desktop/shortcut.hpp"
#include "platform/x11/shortcut_keysyms.hpp"

// X11's headers last: their macros would change the declarations above.
#include <X11/keysym.h>

namespace parlavo::platform::x11 {
namespace {

TEST(ShortcutKeysymsTest, EveryKeyNameOfTheGrammarHasItsKeysym) {
  for (const auto& code : fw::shortcut_key_codes()) EXPECT_NE(shortcut_keysym(code), 0ul) << code;
  const struct {
    const char* code;
    unsigned long keysym;
  } cases[] = {
      {"KeyA", XK_a},       {"KeyZ", XK_z},          {"Digit0", XK_0},     {"Numpad7", XK_KP_7},
      {"F1", XK_F1},        {"F24", XK_F24},         {"Space", XK_space},  {"Enter", XK_Return},
      {"NumpadEnter", XK_KP_Enter}, {"IntlBackslash", XK_less}, {"ContextMenu", XK_Menu}, {"Quote", XK_apostrophe},
  };
  for (const auto& c : cases) EXPECT_EQ(shortcut_keysym(c.code), c.keysym) << c.code;
  EXPECT_EQ(shortcut_keysym("Hyper"), 0ul);  // NoSymbol
}

}  // namespace
}  // namespace parlavo::platform::x11
