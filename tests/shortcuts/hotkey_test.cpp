// The hotkey grammar: every modifier name and key alias, the two printed
// forms, the error texts and the modifier matching rule.

#include <gtest/gtest.h>

#include "shortcuts/hotkey.hpp"

namespace parlavo::shortcuts {
namespace {

// A parse failure is recorded with its message and an empty Hotkey comes back, so a loop over a
// table goes on to its remaining rows.
Hotkey parsed(std::string_view text) {
  auto hotkey = parse_hotkey(text);
  EXPECT_TRUE(hotkey) << text << ": " << (hotkey ? "" : hotkey.error().message);
  return hotkey.value_or(Hotkey{});
}

// The bits are written as numbers and not through the mods constants, so a changed constant shows
// up here. A name without a side sets both bits of its family: "ctrl" is 0x84, which is 0x4 for
// the left key and 0x80 for the right. Fn has the single bit 0x10.
TEST(HotkeyModifierNames, EachNameGivesItsBits) {
  const std::vector<std::pair<Modifiers, std::vector<std::string_view>>> table = {
      {0x21, {"super", "cmd", "command", "win", "windows", "meta"}},
      {0x1, {"super_left", "superleft", "cmd_left", "cmdleft", "lcmd", "command_left", "commandleft", "lcommand",
             "win_left", "winleft", "windows_left", "windowsleft", "meta_left", "metaleft"}},
      {0x20, {"super_right", "superright", "cmd_right", "cmdright", "rcmd", "command_right", "commandright",
              "rcommand", "win_right", "winright", "windows_right", "windowsright", "meta_right", "metaright"}},
      {0x42, {"shift"}},
      {0x2, {"shift_left", "shiftleft", "lshift"}},
      {0x40, {"shift_right", "shiftright", "rshift"}},
      {0x84, {"ctrl", "control"}},
      {0x4, {"ctrl_left", "ctrlleft", "lctrl", "control_left", "controlleft", "lcontrol"}},
      {0x80, {"ctrl_right", "ctrlright", "rctrl", "control_right", "controlright", "rcontrol"}},
      {0x108, {"alt", "opt", "option"}},
      {0x8, {"alt_left", "altleft", "lalt", "opt_left", "optleft", "lopt", "option_left", "optionleft", "loption"}},
      {0x100, {"alt_right", "altright", "ralt", "altgr", "opt_right", "optright", "ropt", "option_right",
               "optionright", "roption"}},
      {0x10, {"fn", "function"}},
  };
  for (const auto& [bits, names] : table) {
    for (const auto name : names) {
      // A modifier without a key is a valid hotkey, hence the empty key.
      EXPECT_EQ(parsed(name), (Hotkey{bits, std::nullopt})) << name;
      // Upper case and a key after it change nothing about the modifiers.
      std::string shouted(name);
      // The cast is needed because toupper is undefined for negative char values.
      for (auto& c : shouted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      EXPECT_EQ(parsed(shouted + "+a"), (Hotkey{bits, Key::A})) << shouted;
    }
  }
}

// Some pairs are easy to confuse: "backspace" and "delete" are both Key::Delete, while "del" is
// Key::ForwardDelete. The signs "-" and "=" name keys of their own, and the names beyond ASCII
// need the source file and the parser to agree on the encoding.
TEST(HotkeyKeyNames, AliasesNameTheirKeys) {
  const std::vector<std::pair<Key, std::vector<std::string_view>>> table = {
      {digit(0), {"num0", "0"}}, {digit(9), {"num9"}}, {Key::Return, {"enter", "return"}},
      {Key::Escape, {"esc", "escape"}}, {Key::Delete, {"backspace", "delete"}},
      {Key::ForwardDelete, {"del", "forwarddelete"}}, {Key::Insert, {"ins"}},
      {Key::Left, {"leftarrow"}}, {Key::Right, {"rightarrow"}}, {Key::Up, {"uparrow"}}, {Key::Down, {"downarrow"}},
      {Key::Minus, {"minus", "-"}}, {Key::Equal, {"equal", "equals", "="}}, {Key::LeftBracket, {"leftbracket"}},
      {Key::RightBracket, {"rightbracket"}}, {Key::Backslash, {"backslash", "\\"}},
      {Key::Semicolon, {"semicolon"}}, {Key::Quote, {"quote"}}, {Key::Comma, {"comma"}},
      {Key::Period, {"period"}}, {Key::Slash, {"slash"}}, {Key::Grave, {"grave", "backtick", "`"}},
      {Key::Section, {"section", "§"}}, {Key::Yen, {"yen", "jisyen", "¥"}}, {Key::Eisu, {"jiseisu", "英数"}},
      {Key::Kana, {"jiskana", "かな"}}, {Key::KeypadDecimal, {"keypad."}}, {Key::KeypadMultiply, {"keypad*"}},
      {Key::KeypadDivide, {"keypad/"}}, {Key::KeypadMinus, {"keypad-"}}, {Key::KeypadEquals, {"keypad="}},
      {Key::KeypadComma, {"keypad,"}}, {Key::CapsLock, {"caps"}}, {Key::ScrollLock, {"scroll"}},
      {Key::Dictation, {"voice", "globe"}}, {Key::MouseLeft, {"leftclick", "mouse1", "lmb"}},
      {Key::MouseRight, {"rightclick", "mouse2", "rmb"}}, {Key::MouseMiddle, {"middleclick", "mouse3", "mmb"}},
      {Key::MouseX1, {"xbutton1", "mouse4", "back"}}, {Key::MouseX2, {"xbutton2", "mouse5", "forward"}},
      {Key::F1, {"f1"}}, {Key::F24, {"F24"}}, {Key::Space, {"space", "SPACE"}},
  };
  for (const auto& [key, names] : table) {
    for (const auto name : names) EXPECT_EQ(parsed(name), (Hotkey{0, key})) << name;
  }
}

// Every key's binding string parses back to it, with and without sided and
// generic modifiers; Fn is not written.
TEST(HotkeyBindingString, RoundTripsForEveryKey) {
  // The samples cover no modifier, a whole family, a single side next to a whole family, two
  // single sides, and four whole families. Fn is left out because it would be lost on the way
  // through the string and the comparison would fail.
  const Modifiers samples[] = {0, mods::CTRL, mods::CTRL_LEFT | mods::SHIFT, mods::ALT_RIGHT | mods::SUPER_LEFT,
                               mods::CTRL | mods::ALT | mods::SHIFT | mods::SUPER};
  // key_at() turns the numbers from 0 to kKeyCount - 1 into keys, so a new key that is counted
  // there is tested without a change here, provided its printed name parses back to it.
  for (int n = 0; n < kKeyCount; ++n) {
    for (const Modifiers m : samples) {
      const Hotkey hotkey{m, key_at(n)};
      EXPECT_EQ(parsed(hotkey.to_binding_string()), hotkey) << hotkey.to_binding_string();
    }
  }
  EXPECT_EQ((Hotkey{mods::CTRL | mods::FN, Key::A}).to_binding_string(), "ctrl+a");
}

// The output order is ctrl, alt, shift, super and then the key, whatever order was typed. Naming
// both sides equals naming the family: 0x4 | 0x80 is 0x84, so "ctrl_left+ctrl_right+a" prints as
// "ctrl+a". Empty pieces between plus signs are skipped.
TEST(HotkeyBindingString, PrintsFamiliesInFixedOrder) {
  const std::vector<std::pair<std::string_view, std::string_view>> table = {
      {" Ctrl + SPACE ", "ctrl+space"}, {"shift+ctrl", "ctrl+shift"}, {"ctrl_left+ctrl_right+a", "ctrl+a"},
      {"super+shift+alt+ctrl+v", "ctrl+alt+shift+super+v"}, {"rctrl+lalt+rshift+win_left+x", "ctrl_right+alt_left+shift_right+super_left+x"},
      {"delete", "delete"}, {"del", "forwarddelete"}, {"fn+f5", "f5"}, {"++ctrl++space++", "ctrl+space"},
      {"control+super", "ctrl+super"}, {"altgr+e", "alt_right+e"},
  };
  for (const auto& [in, out] : table) EXPECT_EQ(parsed(in).to_binding_string(), out) << in;
}

// The display form differs from the binding string in more than case: alt shows as Opt and super
// as Cmd, and Fn is written, after the other modifiers. The order of the families is the same in
// both forms.
TEST(HotkeyDisplay, NamesModifiersAndKeys) {
  const std::vector<std::pair<std::string_view, std::string_view>> table = {
      {"ctrl+space", "Ctrl+Space"}, {"ctrl_left+space", "CtrlLeft+Space"}, {"ctrl+shift", "Ctrl+Shift"},
      {"escape", "Escape"}, {"alt+shift+v", "Opt+Shift+V"}, {"ralt+rshift+win_right+rctrl+fn+1", "CtrlRight+OptRight+ShiftRight+CmdRight+Fn+1"},
      {"lalt+lshift+winleft+k", "OptLeft+ShiftLeft+CmdLeft+K"}, {"super", "Cmd"}, {"delete", "Delete"},
      {"del", "ForwardDelete"},
  };
  for (const auto& [in, out] : table) EXPECT_EQ(parsed(in).display(), out) << in;
  // parse_hotkey() refuses empty input, so this value is built directly.
  EXPECT_EQ(Hotkey{}.display(), "(none)");
  EXPECT_EQ(hotkey_id_debug(7), "HotkeyId(7)");
}

// Messages quote the piece with its outer spaces removed but its case kept: "a+ B " reports 'B'. A
// second piece that is no modifier is reported as a second key before its name is looked up, which
// is why "foo" in "ctrl+a+foo" does not give an unknown key. A misspelt modifier such as "Hyper"
// is taken for a key name.
TEST(HotkeyParse, ErrorsCarryTheTextAsTyped) {
  const std::string empty = "Hotkey cannot be empty (must have at least a key or modifiers)";
  const std::vector<std::pair<std::string_view, std::string>> table = {
      {"", empty}, {"   ", empty}, {"+++", empty}, {" + + ", empty},
      {"ctrl+a+foo", "Invalid hotkey format: Multiple keys specified: already have a key, found 'foo'"},
      {"a+ B ", "Invalid hotkey format: Multiple keys specified: already have a key, found 'B'"},
      {"ctrl+Foo", "Unknown key: Foo"}, {"Hyper+a", "Unknown key: Hyper"},
  };
  for (const auto& [in, message] : table) {
    auto result = parse_hotkey(in);
    // Stops the test here, since reading error() from a successful result is undefined.
    ASSERT_FALSE(result) << in;
    EXPECT_EQ(result.error().message, message) << in;
  }
  // The kind lets a caller tell the cases apart without reading the message.
  EXPECT_EQ(parse_hotkey("").error().kind, HotkeyErrorKind::EmptyHotkey);
  EXPECT_EQ(parse_hotkey("a+b").error().kind, HotkeyErrorKind::InvalidFormat);
  EXPECT_EQ(parse_hotkey("zz").error().kind, HotkeyErrorKind::UnknownKey);
}

// Equality is stricter than matching. "ctrl+space" holds 0x84 and "ctrl_left+space" 0x4, so they
// are different hotkeys, although holding the left control key satisfies the modifiers of both.
TEST(HotkeyParse, EqualityIsBitForBit) {
  EXPECT_EQ(parsed("ctrl+space"), parsed("Control + Space"));
  EXPECT_NE(parsed("ctrl+space"), parsed("ctrl_left+space"));
  EXPECT_EQ(parsed("space+ctrl"), parsed("ctrl+space"));  // modifiers may follow the key
}

// One row per family state required, against each held state.
TEST(ModifiersMatch, TruthTablePerFamily) {
  // The four flags are the results expected with neither control key held, the left one, the right
  // one, and both.
  struct Row {
    Modifiers required;
    bool none, left, right, both;
  };
  // A required side accepts the other side being held as well, so CTRL_LEFT matches when both are
  // down. The whole family has both bits set but asks for either key: 0x84 required and 0x80 held
  // is a match. Requiring nothing means that the family must not be held.
  const Row rows[] = {
      {0, true, false, false, false},
      {mods::CTRL_LEFT, false, true, false, true},
      {mods::CTRL_RIGHT, false, false, true, true},
      {mods::CTRL, false, true, true, true},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(modifiers_match(row.required, 0), row.none) << row.required;
    EXPECT_EQ(modifiers_match(row.required, mods::CTRL_LEFT), row.left) << row.required;
    EXPECT_EQ(modifiers_match(row.required, mods::CTRL_RIGHT), row.right) << row.required;
    EXPECT_EQ(modifiers_match(row.required, mods::CTRL), row.both) << row.required;
  }
  // Each family on its own; an extra family breaks the match; Fn must be
  // equal.
  EXPECT_TRUE(modifiers_match(mods::SUPER_LEFT, mods::SUPER_LEFT | mods::SUPER_RIGHT));
  // The right key alone satisfies the whole super family, as in the control rows above.
  EXPECT_TRUE(modifiers_match(mods::SUPER, mods::SUPER_RIGHT));
  // Control is satisfied, but shift is held without being required.
  EXPECT_FALSE(modifiers_match(mods::CTRL, mods::CTRL_LEFT | mods::SHIFT_LEFT));
  EXPECT_FALSE(modifiers_match(0, mods::CTRL_LEFT));
  // Fn held without being required breaks the match, although the left alt key satisfies ALT. The
  // next line requires Fn too and matches.
  EXPECT_FALSE(modifiers_match(mods::ALT, mods::ALT_LEFT | mods::FN));
  EXPECT_TRUE(modifiers_match(mods::ALT | mods::FN, mods::ALT_RIGHT | mods::FN));
  // Two families are judged separately, so one may be met by its right key and the other by its
  // left.
  EXPECT_TRUE(modifiers_match(mods::SHIFT | mods::CTRL, mods::SHIFT_RIGHT | mods::CTRL_LEFT));
}

}  // namespace
}  // namespace parlavo::shortcuts
