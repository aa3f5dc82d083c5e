#pragma once
// A global shortcut: a set of modifiers and one key named by its W3C
// keyboard code ("KeyA", "Space", "F5"), parsed from the binding strings the
// settings hold ("ctrl+space", "alt+shift+v") and printed in the service's
// own text form ("shift+control+alt+super+KeyK").

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/error.hpp"

namespace parlavo::fw {

struct Shortcut {
  enum Modifier : std::uint8_t { Shift = 1, Control = 2, Alt = 4, Super = 8 };
  std::uint8_t mods = 0;
  std::string code;  // W3C code name, e.g. "KeyK"

  // Derived from the modifiers and the key; equal shortcuts share it.
  std::uint32_t id() const;
  // Modifiers in the order shift, control, alt, super, then the code.
  std::string text() const;
  bool operator==(const Shortcut& other) const { return mods == other.mods && code == other.code; }
};

// Modifier names: shift; ctrl, control; alt, option; super, meta, cmd,
// command, win, windows (any letter case). The key is a code name or one of
// the lower-case aliases the settings use ("space", "a", "7", "esc", "f5").
Result<Shortcut> parse_shortcut(std::string_view text);

// Every code name a shortcut's key may have, for the back ends that map them
// to their own key values.
const std::vector<std::string>& shortcut_key_codes();

}  // namespace parlavo::fw
