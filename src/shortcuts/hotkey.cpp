/*
 * Converts hotkeys between text and the Hotkey value, and decides whether held modifiers satisfy
 * one. parse_hotkey() lowers each part and looks it up among the modifier names, then the display
 * names, then the aliases. The printing functions go the other way, family by family in the fixed
 * order Ctrl, Alt, Shift, Super, with the key last. Both directions share kDisplayNames, so
 * changing an entry there changes what is accepted as well as what is printed.
 */
#include "shortcuts/hotkey.hpp"

#include <fmt/format.h>

#include <array>
#include <cctype>
#include <utility>
#include <vector>

namespace parlavo::shortcuts {

namespace {

using namespace std::string_view_literals;

// Display names of the keys by number; the binding-string name of a key is
// its display name in lower case.
constexpr std::array<std::string_view, kKeyCount> kDisplayNames = {
    "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O", "P", "Q", "R", "S", "T", "U", "V",
    "W", "X", "Y", "Z", "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "PlayPause", "Stop", "PrevTrack",
    "NextTrack", "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12", "F13", "F14", "F15",
    "F16", "F17", "F18", "F19", "F20", "F21", "F22", "F23", "F24", "Space", "Return", "Tab", "Escape", "Delete",
    "ForwardDelete", "Insert", "Home", "End", "PageUp", "PageDown", "Left", "Right", "Up", "Down", "-", "=", "[",
    "]", "\\", ";", "'", ",", ".", "/", "`", "§", "¥", "JisUnderscore", "Eisu", "Kana", "Keypad0", "Keypad1",
    "Keypad2", "Keypad3", "Keypad4", "Keypad5", "Keypad6", "Keypad7", "Keypad8", "Keypad9", "KeypadDecimal",
    "KeypadMultiply", "KeypadPlus", "KeypadClear", "KeypadDivide", "KeypadEnter", "KeypadMinus", "KeypadEquals",
    "KeypadComma", "CapsLock", "ScrollLock", "NumLock", "Dictation", "MouseLeft", "MouseRight", "MouseMiddle",
    "MouseX1", "MouseX2"};

// Kept in static storage because Alias holds views: names built in the loop of aliases() would be
// gone by the time they are looked up.
constexpr std::array<std::string_view, 10> kNumNames = {"num0", "num1", "num2", "num3", "num4",
                                                      "num5", "num6", "num7", "num8", "num9"};

struct Alias {
  // Compared with text that is already lowered, so an entry with an ASCII capital would not be
  // found.
  std::string_view name;
  Key key;
};

// Parse names beside the lower-case display names.
const std::vector<Alias>& aliases() {
  // Built on the first call and kept; the language makes this initialisation happen once even when
  // several threads arrive together.
  static const std::vector<Alias> table = [] {
    std::vector<Alias> out = {
        {"enter", Key::Return}, {"esc", Key::Escape}, {"backspace", Key::Delete}, {"del", Key::ForwardDelete},
        {"ins", Key::Insert}, {"leftarrow", Key::Left}, {"rightarrow", Key::Right}, {"uparrow", Key::Up},
        {"downarrow", Key::Down}, {"minus", Key::Minus}, {"equal", Key::Equal}, {"equals", Key::Equal},
        {"leftbracket", Key::LeftBracket}, {"rightbracket", Key::RightBracket}, {"backslash", Key::Backslash},
        {"semicolon", Key::Semicolon}, {"quote", Key::Quote}, {"comma", Key::Comma}, {"period", Key::Period},
        {"slash", Key::Slash}, {"grave", Key::Grave}, {"backtick", Key::Grave}, {"section", Key::Section},
        {"yen", Key::Yen}, {"jisyen", Key::Yen}, {"jiseisu", Key::Eisu}, {"英数", Key::Eisu},
        {"jiskana", Key::Kana}, {"かな", Key::Kana}, {"keypad.", Key::KeypadDecimal},
        {"keypad*", Key::KeypadMultiply}, {"keypad/", Key::KeypadDivide}, {"keypad-", Key::KeypadMinus},
        {"keypad=", Key::KeypadEquals}, {"keypad,", Key::KeypadComma}, {"caps", Key::CapsLock},
        {"scroll", Key::ScrollLock}, {"voice", Key::Dictation}, {"globe", Key::Dictation},
        {"leftclick", Key::MouseLeft}, {"mouse1", Key::MouseLeft}, {"lmb", Key::MouseLeft},
        {"rightclick", Key::MouseRight}, {"mouse2", Key::MouseRight}, {"rmb", Key::MouseRight},
        {"middleclick", Key::MouseMiddle}, {"mouse3", Key::MouseMiddle}, {"mmb", Key::MouseMiddle},
        {"xbutton1", Key::MouseX1}, {"mouse4", Key::MouseX1}, {"back", Key::MouseX1},
        {"xbutton2", Key::MouseX2}, {"mouse5", Key::MouseX2}, {"forward", Key::MouseX2}};
    // Adds "num0" to "num9" as further names for the keys digit(0) to digit(9).
    for (int d = 0; d <= 9; ++d) out.push_back({kNumNames[static_cast<std::size_t>(d)], digit(d)});
    return out;
  }();
  return table;
}

struct ModifierName {
  std::string_view name;
  // One side's bit for a sided name, both bits for a generic one.
  Modifiers bits;
};

// A generic name sets both side bits, which family_passes() reads as "either side". For that
// reason "ctrl_left+ctrl_right" parses to the same value as "ctrl".
constexpr ModifierName kModifierNames[] = {
    {"super", mods::SUPER}, {"cmd", mods::SUPER}, {"command", mods::SUPER}, {"win", mods::SUPER},
    {"windows", mods::SUPER}, {"meta", mods::SUPER},
    {"super_left", mods::SUPER_LEFT}, {"superleft", mods::SUPER_LEFT}, {"cmd_left", mods::SUPER_LEFT},
    {"cmdleft", mods::SUPER_LEFT}, {"lcmd", mods::SUPER_LEFT}, {"command_left", mods::SUPER_LEFT},
    {"commandleft", mods::SUPER_LEFT}, {"lcommand", mods::SUPER_LEFT}, {"win_left", mods::SUPER_LEFT},
    {"winleft", mods::SUPER_LEFT}, {"windows_left", mods::SUPER_LEFT}, {"windowsleft", mods::SUPER_LEFT},
    {"meta_left", mods::SUPER_LEFT}, {"metaleft", mods::SUPER_LEFT},
    {"super_right", mods::SUPER_RIGHT}, {"superright", mods::SUPER_RIGHT}, {"cmd_right", mods::SUPER_RIGHT},
    {"cmdright", mods::SUPER_RIGHT}, {"rcmd", mods::SUPER_RIGHT}, {"command_right", mods::SUPER_RIGHT},
    {"commandright", mods::SUPER_RIGHT}, {"rcommand", mods::SUPER_RIGHT}, {"win_right", mods::SUPER_RIGHT},
    {"winright", mods::SUPER_RIGHT}, {"windows_right", mods::SUPER_RIGHT}, {"windowsright", mods::SUPER_RIGHT},
    {"meta_right", mods::SUPER_RIGHT}, {"metaright", mods::SUPER_RIGHT},
    {"shift", mods::SHIFT}, {"shift_left", mods::SHIFT_LEFT}, {"shiftleft", mods::SHIFT_LEFT},
    {"lshift", mods::SHIFT_LEFT}, {"shift_right", mods::SHIFT_RIGHT}, {"shiftright", mods::SHIFT_RIGHT},
    {"rshift", mods::SHIFT_RIGHT},
    {"ctrl", mods::CTRL}, {"control", mods::CTRL}, {"ctrl_left", mods::CTRL_LEFT}, {"ctrlleft", mods::CTRL_LEFT},
    {"lctrl", mods::CTRL_LEFT}, {"control_left", mods::CTRL_LEFT}, {"controlleft", mods::CTRL_LEFT},
    {"lcontrol", mods::CTRL_LEFT}, {"ctrl_right", mods::CTRL_RIGHT}, {"ctrlright", mods::CTRL_RIGHT},
    {"rctrl", mods::CTRL_RIGHT}, {"control_right", mods::CTRL_RIGHT}, {"controlright", mods::CTRL_RIGHT},
    {"rcontrol", mods::CTRL_RIGHT},
    {"alt", mods::ALT}, {"opt", mods::ALT}, {"option", mods::ALT},
    {"alt_left", mods::ALT_LEFT}, {"altleft", mods::ALT_LEFT}, {"lalt", mods::ALT_LEFT},
    {"opt_left", mods::ALT_LEFT}, {"optleft", mods::ALT_LEFT}, {"lopt", mods::ALT_LEFT},
    {"option_left", mods::ALT_LEFT}, {"optionleft", mods::ALT_LEFT}, {"loption", mods::ALT_LEFT},
    {"alt_right", mods::ALT_RIGHT}, {"altright", mods::ALT_RIGHT}, {"ralt", mods::ALT_RIGHT},
    {"altgr", mods::ALT_RIGHT}, {"opt_right", mods::ALT_RIGHT}, {"optright", mods::ALT_RIGHT},
    {"ropt", mods::ALT_RIGHT}, {"option_right", mods::ALT_RIGHT}, {"optionright", mods::ALT_RIGHT},
    {"roption", mods::ALT_RIGHT},
    {"fn", mods::FN}, {"function", mods::FN},
};

// A fixed ASCII set instead of std::isspace, which depends on the locale and is undefined for the
// negative char values that UTF-8 bytes can have.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Returns a view into the caller's text, valid as long as that text is; input of blanks alone
// gives an empty view.
std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// ASCII lower case; the non-ASCII names (§, ¥, 英数, かな) have no case.
std::string lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char is needed because std::tolower is undefined for negative values
  // other than EOF, and bytes of the non-ASCII names are negative where char is signed.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Matches the whole name, which the caller must have lowered already.
std::optional<Modifiers> modifier_named(std::string_view name) {
  for (const auto& m : kModifierNames) {
    if (m.name == name) return m.bits;
  }
  return std::nullopt;
}

// Expects a lowered name. Display names win over aliases, which matters for close names: "delete"
// is found as a display name and "backspace" is its alias, while "del" means ForwardDelete.
std::optional<Key> key_named(std::string_view name) {
  for (int i = 0; i < kKeyCount; ++i) {
    // The position in kDisplayNames must equal the key's number, since key_at() here and
    // key_display_name() both rely on it; an entry inserted out of step would shift the names
    // after it.
    if (lower(kDisplayNames[static_cast<std::size_t>(i)]) == name) return key_at(i);
  }
  for (const auto& alias : aliases()) {
    if (alias.name == name) return alias.key;
  }
  return std::nullopt;
}

// The name of one family for the bits `set` holds: `both`, `left`, `right`
// or nothing.
std::string_view family_word(Modifiers set, Modifiers left, Modifiers right, std::string_view both,
                             std::string_view left_name, std::string_view right_name) {
  const bool l = set & left;
  const bool r = set & right;
  if (l && r) return both;
  if (l) return left_name;
  if (r) return right_name;
  // An empty word makes append_part() leave the family out, without a stray '+'.
  return {};
}

void append_part(std::string& out, std::string_view part) {
  if (part.empty()) return;
  // The separator goes in front of a part once something is there, so callers can append in
  // sequence without knowing which part comes first.
  if (!out.empty()) out += '+';
  out += part;
}

// Judges one family. With both sides required, holding the left, the right or both passes; with
// neither required, holding either one fails.
bool family_passes(Modifiers required, Modifiers held, Modifiers left, Modifiers right) {
  const bool want_l = required & left;
  const bool want_r = required & right;
  const bool has_l = held & left;
  const bool has_r = held & right;
  // An unrequested modifier spoils the match: "ctrl+space" does not fire while Shift is also held.
  if (!want_l && !want_r) return !has_l && !has_r;
  if (want_l && want_r) return has_l || has_r;
  // Looks at the required side alone: left required and right held fails, left required and both
  // held passes.
  return want_l ? has_l : has_r;
}

}  // namespace

std::string_view key_display_name(Key key) {
  const auto n = static_cast<std::size_t>(key);
  // A key number beyond the table gives an empty name instead of reading past the end.
  return n < kDisplayNames.size() ? kDisplayNames[n] : std::string_view{};
}

std::string hotkey_id_debug(HotkeyId id) { return fmt::format("HotkeyId({})", id); }

HotkeyError HotkeyError::not_found(HotkeyId id) {
  // The id is printed in its debug form, so id 7 gives "Hotkey with id HotkeyId(7) not found".
  return {HotkeyErrorKind::HotkeyNotFound, fmt::format("Hotkey with id {} not found", hotkey_id_debug(id))};
}
HotkeyError HotkeyError::already_registered(const Hotkey& hotkey) {
  return {HotkeyErrorKind::AlreadyRegistered, fmt::format("Hotkey already registered: {}", hotkey.display())};
}
HotkeyError HotkeyError::event_loop_not_running() {
  return {HotkeyErrorKind::EventLoopNotRunning, "Event loop not running"};
}
HotkeyError HotkeyError::timeout() { return {HotkeyErrorKind::Timeout, "Operation timed out"}; }
HotkeyError HotkeyError::empty() {
  return {HotkeyErrorKind::EmptyHotkey, "Hotkey cannot be empty (must have at least a key or modifiers)"};
}
HotkeyError HotkeyError::invalid_format(std::string_view detail) {
  return {HotkeyErrorKind::InvalidFormat, fmt::format("Invalid hotkey format: {}", detail)};
}
HotkeyError HotkeyError::unknown_key(std::string_view part) {
  return {HotkeyErrorKind::UnknownKey, fmt::format("Unknown key: {}", part)};
}

// Modifiers and key may come in any order and case: " Space + CTRL " gives the same hotkey as
// "ctrl+space". The first part that cannot be accepted ends the parse with an error, and no
// partial hotkey is returned.
HotkeyResult<Hotkey> parse_hotkey(std::string_view text) {
  const auto trimmed = trim(text);
  if (trimmed.empty()) return std::unexpected(HotkeyError::empty());
  Hotkey hotkey;
  std::size_t start = 0;
  // The bound includes size() so that the text after a final '+' is still visited: for "a+" the
  // second round starts at 2, finds an empty part and sets start to 3, which ends the loop.
  // substr() accepts a start equal to the size.
  while (start <= trimmed.size()) {
    auto end = trimmed.find('+', start);
    if (end == std::string_view::npos) end = trimmed.size();
    const auto part = trim(trimmed.substr(start, end - start));
    start = end + 1;
    // Empty parts are skipped, so "ctrl++space" equals "ctrl+space"; it also means '+' itself
    // cannot be written as a key.
    if (part.empty()) continue;
    const auto name = lower(part);
    if (const auto bits = modifier_named(name)) {
      // Bits are combined, so naming a modifier twice is harmless, and "ctrl_left+ctrl" widens to
      // either side.
      hotkey.modifiers |= *bits;
      continue;
    }
    // Tested before the lookup, so a second non-modifier part is reported as a format error even
    // if its name is unknown: "a+foo" gives InvalidFormat, not UnknownKey.
    if (hotkey.key) {
      return std::unexpected(HotkeyError::invalid_format(
          fmt::format("Multiple keys specified: already have a key, found '{}'", part)));
    }
    const auto key = key_named(name);
    // The message quotes the part as typed, not the lowered name: "Ctrl+Foo" gives "Unknown key:
    // Foo".
    if (!key) return std::unexpected(HotkeyError::unknown_key(part));
    hotkey.key = *key;
  }
  // Reached with nothing set when the text held separators alone, such as "+".
  if (hotkey.modifiers == 0 && !hotkey.key) return std::unexpected(HotkeyError::empty());
  return hotkey;
}

// A family with both bits gets the generic name and a single bit the sided one: both Ctrl bits,
// left Shift and Space give "ctrl+shift_left+space". These words must stay in kModifierNames for
// the result to parse again.
std::string Hotkey::to_binding_string() const {
  std::string out;
  const auto m = modifiers;
  append_part(out, family_word(m, mods::CTRL_LEFT, mods::CTRL_RIGHT, "ctrl", "ctrl_left", "ctrl_right"));
  append_part(out, family_word(m, mods::ALT_LEFT, mods::ALT_RIGHT, "alt", "alt_left", "alt_right"));
  append_part(out, family_word(m, mods::SHIFT_LEFT, mods::SHIFT_RIGHT, "shift", "shift_left", "shift_right"));
  append_part(out, family_word(m, mods::SUPER_LEFT, mods::SUPER_RIGHT, "super", "super_left", "super_right"));
  if (key) append_part(out, lower(key_display_name(*key)));
  return out;
}

// Returns an empty string when no known bit is set; display() relies on that to tell whether a '+'
// is needed before the key.
std::string modifiers_display(Modifiers m) {
  std::string out;
  append_part(out, family_word(m, mods::CTRL_LEFT, mods::CTRL_RIGHT, "Ctrl", "CtrlLeft", "CtrlRight"));
  append_part(out, family_word(m, mods::ALT_LEFT, mods::ALT_RIGHT, "Opt", "OptLeft", "OptRight"));
  append_part(out, family_word(m, mods::SHIFT_LEFT, mods::SHIFT_RIGHT, "Shift", "ShiftLeft", "ShiftRight"));
  append_part(out, family_word(m, mods::SUPER_LEFT, mods::SUPER_RIGHT, "Cmd", "CmdLeft", "CmdRight"));
  if (m & mods::FN) append_part(out, "Fn");
  return out;
}

std::string Hotkey::display() const {
  const auto m = modifiers_display(modifiers);
  if (key && !m.empty()) return fmt::format("{}+{}", m, key_display_name(*key));
  if (key) return std::string(key_display_name(*key));
  if (!m.empty()) return m;
  return "(none)";
}

// The arguments are not interchangeable: generic Ctrl required with left Ctrl held matches, but
// left Ctrl required with both bits passed as held is judged by the left bit alone. All four
// families and Fn must pass, so no modifiers required means none of them may be held.
bool modifiers_match(Modifiers required, Modifiers held) {
  return family_passes(required, held, mods::SUPER_LEFT, mods::SUPER_RIGHT) &&
         family_passes(required, held, mods::SHIFT_LEFT, mods::SHIFT_RIGHT) &&
         family_passes(required, held, mods::CTRL_LEFT, mods::CTRL_RIGHT) &&
         family_passes(required, held, mods::ALT_LEFT, mods::ALT_RIGHT) &&
         (required & mods::FN) == (held & mods::FN);
}

}  // namespace parlavo::shortcuts
