/*
 * Pins down how binding strings parse: many spellings reduce to one text form with modifiers
 * ordered shift, control, alt, super before a single key, malformed strings are refused, and equal
 * combinations compare equal by id.
 */
#include "framework/desktop/shortcut.hpp"

#include <gtest/gtest.h>

#include <string>

namespace parlavo::fw {
namespace {

TEST(ParseShortcut, ReadsBindingStringsIntoTheTextForm) {
  // For "cmd+option+7", cmd becomes super, option becomes alt and 7 becomes Digit7, giving
  // "alt+super+Digit7". Three names of one modifier, as in "meta+windows+command+Enter", collapse
  // into a single super.
  const struct {
    const char* binding;
    const char* text;
  } cases[] = {
      {"ctrl+space", "control+Space"},
      {"ctrl+shift+KeyK", "shift+control+KeyK"},
      {"alt+shift+v", "shift+alt+KeyV"},
      {"control+KeyA", "control+KeyA"},
      {" Super + Alt + Ctrl + Shift + F5 ", "shift+control+alt+super+F5"},
      {"cmd+option+7", "alt+super+Digit7"},
      {"win+esc", "super+Escape"},
      {"meta+windows+command+Enter", "super+Enter"},
      {"escape", "Escape"},
      {"ctrl+numpad5", "control+Numpad5"},
      {"shift+ArrowUp", "shift+ArrowUp"},
  };
  for (const auto& c : cases) {
    const auto shortcut = parse_shortcut(c.binding);
    ASSERT_TRUE(shortcut) << c.binding << ": " << shortcut.error().message;
    EXPECT_EQ(shortcut->text(), c.text) << c.binding;
  }
}

TEST(ParseShortcut, RefusesStringsWithoutExactlyOneKnownKey) {
  // "ctrl++a" has an empty part and "ctrl+a+b" two keys.
  for (const char* bad : {"", "ctrl+", "ctrl+shift", "ctrl++a", "ctrl+a+b", "ctrl+fn+a", "hyper+a", "ctrl+KeyAA"}) {
    EXPECT_FALSE(parse_shortcut(bad)) << "'" << bad << "'";
  }
}

TEST(ParseShortcut, SpellingsOfOneCombinationShareTheirId) {
  const auto a = parse_shortcut("ctrl+shift+k");
  const auto b = parse_shortcut("Shift+Control+KeyK");
  const auto c = parse_shortcut("ctrl+k");
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->id(), b->id());
  EXPECT_EQ(*a, *b);
  EXPECT_NE(a->id(), c->id());
}

}  // namespace
}  // namespace parlavo::fw
