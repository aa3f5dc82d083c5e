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

#include "platform/api/input_hook.hpp"

namespace parlavo::shortcuts {

// The modifier sets and keys are the input hook's own vocabulary.
using platform::Modifiers;
namespace mods = platform::mods;
using platform::digit;
using platform::function_key;
using platform::Key;
using platform::key_at;
using platform::keypad_digit;
using platform::kKeyCount;
using platform::letter;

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
