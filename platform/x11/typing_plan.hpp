#pragma once
// Typing a text on an X keyboard, planned without a display: the text becomes
// one keysym per character, and the characters whose keysyms the keymap lacks
// are typed through spare keycodes mapped to them for a while. The keymap is
// changed once per chunk of text, not once per character: a client reads a
// key with the keymap of the moment it handles the key, so a change must wait
// until the target has read the keys typed under the previous one, and that
// wait is paid per chunk.

#include <cstddef>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "runtime/error.hpp"

namespace parlavo::platform::x11 {

using KeySymbol = unsigned long;

// One keysym per character: Latin-1 characters are their own keysyms, others
// the Unicode keysym 0x01000000 + code point; a line feed (or a carriage
// return, alone or before a line feed) is Return, a tab is Tab, and other
// control characters type nothing. A NUL character or bytes that are not
// UTF-8 fail the whole text.
Result<std::vector<KeySymbol>> text_keysyms(std::string_view text);

struct TypingChunk {
  std::size_t begin = 0;  // [begin, end) of the keysym sequence
  std::size_t end = 0;
  std::vector<KeySymbol> remapped;  // distinct, in order of first use; each needs a spare keycode
};

// Splits the sequence into the longest chunks whose keysyms missing from the
// keyboard fit into the `spare_slots` that the spare keycodes offer. An error
// when a keysym is missing and there is no slot.
Result<std::vector<TypingChunk>> plan_typing(std::span<const KeySymbol> keysyms,
                                             const std::function<bool(KeySymbol)>& on_keyboard,
                                             std::size_t spare_slots);

}  // namespace parlavo::platform::x11
