#pragma once
// The hotkey model of the keyboard hook: modifier sets with a left and a
// right bit per family, the key enumeration, the combination of both, the
// parser of binding strings ("ctrl+space") and their two printed forms (the
// lower-case binding string the settings keep, the display form of
// messages), and the rule by which a hotkey's modifiers match what is held.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace parlavo::shortcuts {

using Modifiers = std::uint32_t;

namespace mods {
inline constexpr Modifiers SUPER_LEFT = 0x1;
inline constexpr Modifiers SHIFT_LEFT = 0x2;
inline constexpr Modifiers CTRL_LEFT = 0x4;
inline constexpr Modifiers ALT_LEFT = 0x8;
inline constexpr Modifiers FN = 0x10;
inline constexpr Modifiers SUPER_RIGHT = 0x20;
inline constexpr Modifiers SHIFT_RIGHT = 0x40;
inline constexpr Modifiers CTRL_RIGHT = 0x80;
inline constexpr Modifiers ALT_RIGHT = 0x100;
// A family written without a side: either key.
inline constexpr Modifiers SUPER = SUPER_LEFT | SUPER_RIGHT;
inline constexpr Modifiers SHIFT = SHIFT_LEFT | SHIFT_RIGHT;
inline constexpr Modifiers CTRL = CTRL_LEFT | CTRL_RIGHT;
inline constexpr Modifiers ALT = ALT_LEFT | ALT_RIGHT;
// Both Super keys and both Alt keys: the keys a lone release of which opens
// a menu on some desktops.
inline constexpr Modifiers MENU_MODIFIERS = SUPER | ALT;
}  // namespace mods

// 123 keys numbered 0..122; see key_display_name for the names.
enum class Key : std::uint8_t {
  A = 0, Z = 25,
  Digit0 = 26, Digit9 = 35,
  PlayPause = 36, Stop, PrevTrack, NextTrack,
  F1 = 40, F24 = 63,
  Space = 64, Return, Tab, Escape,
  Delete,         // the Backspace key
  ForwardDelete,  // the Delete key
  Insert, Home, End, PageUp, PageDown,
  Left, Right, Up, Down,
  Minus, Equal, LeftBracket, RightBracket, Backslash, Semicolon, Quote, Comma, Period, Slash, Grave,
  Section, Yen, JisUnderscore, Eisu, Kana,
  Keypad0 = 95, Keypad9 = 104,
  KeypadDecimal, KeypadMultiply, KeypadPlus, KeypadClear, KeypadDivide, KeypadEnter, KeypadMinus,
  KeypadEquals, KeypadComma,
  CapsLock, ScrollLock, NumLock, Dictation,
  MouseLeft, MouseRight, MouseMiddle, MouseX1, MouseX2,
};
inline constexpr int kKeyCount = 123;

constexpr Key key_at(int number) { return static_cast<Key>(number); }
constexpr Key letter(char c) { return key_at(c - 'a'); }
constexpr Key digit(int d) { return key_at(static_cast<int>(Key::Digit0) + d); }
constexpr Key function_key(int n) { return key_at(static_cast<int>(Key::F1) + n - 1); }
constexpr Key keypad_digit(int d) { return key_at(static_cast<int>(Key::Keypad0) + d); }

// "A", "Space", "Delete", "§"…
std::string_view key_display_name(Key key);

struct Hotkey {
  Modifiers modifiers = 0;
  std::optional<Key> key;

  bool operator==(const Hotkey&) const = default;

  // The lower-case form the settings keep: "ctrl+alt+shift+super+key".
  std::string to_binding_string() const;
  // "Ctrl+Space", "CtrlLeft+Space", "Ctrl+Shift", "(none)".
  std::string display() const;
};

// Registration number given by the hotkey manager.
using HotkeyId = std::uint32_t;
// "HotkeyId(7)".
std::string hotkey_id_debug(HotkeyId id);

enum class HotkeyErrorKind {
  HotkeyNotFound,
  AlreadyRegistered,
  EventLoopNotRunning,
  Timeout,
  EmptyHotkey,
  InvalidFormat,
  UnknownKey,
  MutexPoisoned,
};

struct HotkeyError {
  HotkeyErrorKind kind;
  std::string message;

  static HotkeyError not_found(HotkeyId id);
  static HotkeyError already_registered(const Hotkey& hotkey);
  static HotkeyError event_loop_not_running();
  static HotkeyError timeout();
  static HotkeyError empty();
  static HotkeyError invalid_format(std::string_view detail);
  static HotkeyError unknown_key(std::string_view part);
};

template <class T>
using HotkeyResult = std::expected<T, HotkeyError>;

// Parses a binding string: parts split at '+', trimmed, compared in lower
// case; modifier names first, then key names and aliases.
HotkeyResult<Hotkey> parse_hotkey(std::string_view text);

// "Ctrl+Opt+Shift+Cmd+Fn" with sided names ("CtrlLeft") for one side.
std::string modifiers_display(Modifiers modifiers);

// Whether a hotkey asking for `required` is satisfied while `held` is held:
// per family exact, either side where the family is generic; Fn equal.
bool modifiers_match(Modifiers required, Modifiers held);

}  // namespace parlavo::shortcuts

template <>
struct std::hash<parlavo::shortcuts::Hotkey> {
  std::size_t operator()(const parlavo::shortcuts::Hotkey& h) const noexcept {
    return std::hash<std::uint32_t>{}(h.modifiers * 257u + (h.key ? static_cast<unsigned>(*h.key) : 255u));
  }
};
