/*
 * Turns a hook's virtual-key code, scan code and extended flag into one key of the enumeration.
 * Punctuation is looked up by scan code first and by virtual-key code if that finds nothing;
 * everything else goes by virtual-key code alone. The functions keep no state, and an input in
 * neither table gives no key.
 */
#include "platform/api/input_hook.hpp"

namespace parlavo::platform {
namespace {

// Letters and digits stay out of these ranges, so a letter sitting at a punctuation position still
// counts as its letter: code 0x4D at scan 0x27 is M, not Semicolon.
bool is_oem(std::uint16_t code) {
  return (code >= 0xBA && code <= 0xC0) || (code >= 0xDB && code <= 0xDF) || code == vk::OEM_102;
}

// The punctuation keys by physical position, whatever the layout prints.
std::optional<Key> oem_by_scan(std::uint32_t scan) {
  switch (scan) {
    case 0x0C: return Key::Minus;
    case 0x0D: return Key::Equal;
    case 0x1A: return Key::LeftBracket;
    case 0x1B: return Key::RightBracket;
    case 0x27: return Key::Semicolon;
    case 0x28: return Key::Quote;
    case 0x29: return Key::Grave;
    case 0x2B: return Key::Backslash;
    case 0x33: return Key::Comma;
    case 0x34: return Key::Period;
    case 0x35: return Key::Slash;
    case 0x56: return Key::Section;
    default: return std::nullopt;
  }
}

// The ranges rely on the enumeration numbering letters, digits, function and keypad keys
// consecutively: code 0x87 is F1 + 23, so function_key(24) gives 63, F24. Modifier codes, PAUSE,
// SNAPSHOT and APPS fall through to none.
std::optional<Key> key_by_vk(std::uint16_t code, bool extended) {
  if (code >= 0x41 && code <= 0x5A) return key_at(code - 0x41);
  if (code >= 0x30 && code <= 0x39) return digit(code - 0x30);
  if (code >= vk::F1 && code <= vk::F1 + 23) return function_key(code - vk::F1 + 1);
  if (code >= vk::NUMPAD0 && code <= vk::NUMPAD0 + 9) return keypad_digit(code - vk::NUMPAD0);
  switch (code) {
    case vk::MULTIPLY: return Key::KeypadMultiply;
    case vk::ADD: return Key::KeypadPlus;
    case vk::SUBTRACT: return Key::KeypadMinus;
    case vk::DECIMAL: return Key::KeypadDecimal;
    case vk::DIVIDE: return Key::KeypadDivide;
    case vk::BACK: return Key::Delete;
    case vk::DELETE_: return Key::ForwardDelete;
    // The two Enter keys share one code; only the extended flag tells them apart.
    case vk::RETURN: return extended ? Key::KeypadEnter : Key::Return;
    case vk::TAB: return Key::Tab;
    case vk::ESCAPE: return Key::Escape;
    case vk::SPACE: return Key::Space;
    case vk::CAPITAL: return Key::CapsLock;
    case vk::PRIOR: return Key::PageUp;
    case vk::NEXT: return Key::PageDown;
    case vk::END: return Key::End;
    case vk::HOME: return Key::Home;
    case vk::INSERT: return Key::Insert;
    case vk::LEFT: return Key::Left;
    case vk::UP: return Key::Up;
    case vk::RIGHT: return Key::Right;
    case vk::DOWN: return Key::Down;
    case vk::NUMLOCK: return Key::NumLock;
    case vk::SCROLL: return Key::ScrollLock;
    case vk::MEDIA_NEXT: return Key::NextTrack;
    case vk::MEDIA_PREV: return Key::PrevTrack;
    case vk::MEDIA_STOP: return Key::Stop;
    case vk::MEDIA_PLAY_PAUSE: return Key::PlayPause;
    case vk::OEM_1: return Key::Semicolon;
    case vk::OEM_PLUS: return Key::Equal;
    case vk::OEM_COMMA: return Key::Comma;
    case vk::OEM_MINUS: return Key::Minus;
    case vk::OEM_PERIOD: return Key::Period;
    case vk::OEM_2: return Key::Slash;
    case vk::OEM_3: return Key::Grave;
    case vk::OEM_4: return Key::LeftBracket;
    case vk::OEM_5: return Key::Backslash;
    case vk::OEM_6: return Key::RightBracket;
    case vk::OEM_7: return Key::Quote;
    case vk::OEM_8: return Key::Grave;
    case vk::OEM_102: return Key::Section;
    default: return std::nullopt;
  }
}

}  // namespace

std::optional<Key> translate_key(std::uint16_t code, std::uint32_t scan, bool extended) {
  // OEM_1 at scan 0x1A gives LeftBracket, where the code alone would give Semicolon. Extended
  // inputs skip the scan table, whose positions are those of unextended keys.
  if (is_oem(code) && !extended) {
    if (auto by_scan = oem_by_scan(scan)) return by_scan;
  }
  return key_by_vk(code, extended);
}

}  // namespace parlavo::platform
