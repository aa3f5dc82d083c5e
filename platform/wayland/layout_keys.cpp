/*
 * Turns named keys, shortcuts and text into presses and releases on a shared KeysymKeyboard. Named
 * keys and typed characters go through send, while the V of a paste shortcut goes through
 * shortcut_letter. Text is typed character by character until one is not within the layout's easy
 * reach; from that character on, everything is handed to the paste fallback.
 */
#include "platform/wayland/layout_keys.hpp"

#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include <fmt/format.h>

namespace parlavo::platform::wayland {
namespace {

// Decodes one UTF-8 character; 0xFFFFFFFF for a broken sequence.
std::uint32_t next_codepoint(std::string_view text, std::size_t& at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  int extra = lead < 0x80 ? 0 : (lead >> 5) == 6 ? 1 : (lead >> 4) == 14 ? 2 : (lead >> 3) == 30 ? 3 : -1;
  // A stray continuation byte, or a sequence cut off by the end of the text, moves on by one byte
  // only, so the caller's loop still ends.
  if (extra < 0 || at + extra >= text.size() + (extra == 0 ? 1 : 0)) {
    ++at;
    return 0xFFFFFFFF;
  }
  // The mask keeps the lead byte's payload bits. For C3 A9, one extra byte follows: C3 & 1F is 3,
  // and 3 << 6 | 29 gives E9, the letter é.
  std::uint32_t cp = extra == 0 ? lead : lead & (0x3F >> extra);
  for (int i = 1; i <= extra; ++i) cp = (cp << 6) | (byte(at + i) & 0x3F);
  at += extra + 1;
  return cp;
}

}  // namespace

Status LayoutKeys::send(std::uint32_t keysym, platform::Direction direction) {
  using platform::Direction;
  // Click is neither Press nor Release, so it passes both tests and does both halves. When the
  // press fails, no release is sent.
  if (direction != Direction::Release) {
    if (auto done = keyboard_->keysym(keysym, true); !done) return done;
  }
  if (direction != Direction::Press) return keyboard_->keysym(keysym, false);
  return {};
}

Status LayoutKeys::key(platform::NamedKey key, platform::Direction direction) {
  using platform::NamedKey;
  switch (key) {
    case NamedKey::Control: return send(XKB_KEY_Control_L, direction);
    case NamedKey::Shift: return send(XKB_KEY_Shift_L, direction);
    case NamedKey::Meta: return send(XKB_KEY_Super_L, direction);
    case NamedKey::Return: return send(XKB_KEY_Return, direction);
    case NamedKey::Backspace: return send(XKB_KEY_BackSpace, direction);
  }
  return fail("unknown key");
}

Status LayoutKeys::raw_key(platform::RawKey key, platform::Direction direction) {
  // Each raw key other than Insert is sent as the shortcut letter V.
  if (key == platform::RawKey::Insert) return send(XKB_KEY_Insert, direction);
  using platform::Direction;
  if (direction != Direction::Release) {
    if (auto done = keyboard_->shortcut_letter(XKB_KEY_v, true); !done) return done;
  }
  if (direction != Direction::Press) return keyboard_->shortcut_letter(XKB_KEY_v, false);
  return {};
}

Status LayoutKeys::type_text(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return fail("the text contained a null byte");
  const auto& layout = keyboard_->layout();
  std::size_t at = 0;
  while (at < text.size()) {
    // Kept because next_codepoint moves `at` past the character, and a paste has to start with
    // that character: if the layout lacks ж, "abж!" is typed as "ab" and "ж!" is pasted.
    const std::size_t begin = at;
    const std::uint32_t cp = next_codepoint(text, at);
    const std::uint32_t sym = cp == '\n' ? XKB_KEY_Return : cp == '\t' ? XKB_KEY_Tab : xkb_utf32_to_keysym(cp);
    // A character without a keysym gives 0 and takes the paste path without a layout lookup.
    const auto stroke = sym ? layout.stroke(sym) : std::nullopt;
    if (!stroke || stroke->level3) {
      // The layout cannot give it (or only through AltGr, which the
      // desktop's keys do not latch reliably): paste from here on.
      if (!paste_) return fail(fmt::format("the keyboard layout cannot type U+{:04X}", cp));
      return paste_(text.substr(begin));
    }
    if (stroke->shift) {
      if (auto done = send(XKB_KEY_Shift_L, platform::Direction::Press); !done) return done;
    }
    // The result is checked only after Shift is released; returning at once on a failure would
    // leave Shift held down on the user's desktop.
    auto typed = send(sym, platform::Direction::Click);
    if (stroke->shift) (void)send(XKB_KEY_Shift_L, platform::Direction::Release);
    if (!typed) return typed;
  }
  return {};
}

platform::KeySimulatorFactory layout_keys_factory(std::shared_ptr<KeysymKeyboard> keyboard, PasteFallback paste) {
  return [keyboard = std::move(keyboard), paste = std::move(paste)]() -> Result<std::unique_ptr<platform::KeySimulator>> {
    // Each call makes a new simulator with its own copy of the paste function, over the one
    // keyboard.
    return std::make_unique<LayoutKeys>(keyboard, paste);
  };
}

}  // namespace parlavo::platform::wayland
