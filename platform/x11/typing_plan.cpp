/*
 * Turns UTF-8 text into keysyms and then cuts the keysym sequence into chunks by how many spare
 * keys it needs. text_keysyms comes first; plan_typing takes its result and learns about the
 * keyboard only through the callback.
 */
#include "platform/x11/typing_plan.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace parlavo::platform::x11 {
namespace {

constexpr KeySymbol kReturn = 0xff0d;
constexpr KeySymbol kTab = 0xff09;
constexpr KeySymbol kUnicodeBase = 0x01000000;

// The next code point of `text` at `at`, moving `at` past it; nothing for a
// malformed, overlong or surrogate sequence.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 0;
  char32_t cp = 0;
  char32_t minimum = 0;
  if (lead < 0x80) {
    length = 1, cp = lead;
  } else if ((lead & 0xe0) == 0xc0) {
    length = 2, cp = lead & 0x1f, minimum = 0x80;
  } else if ((lead & 0xf0) == 0xe0) {
    length = 3, cp = lead & 0x0f, minimum = 0x800;
  } else if ((lead & 0xf8) == 0xf0) {
    length = 4, cp = lead & 0x07, minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  // A sequence cut off by the end of the text is refused before its bytes are read.
  if (at + length > text.size()) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xc0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (next & 0x3f);
  }
  // The minimum catches overlong forms: C0 80 decodes to 0, which is below 0x80.
  if (cp < minimum || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return std::nullopt;
  at += length;
  return cp;
}

}  // namespace

Result<std::vector<KeySymbol>> text_keysyms(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return fail("the text contained a null byte");
  std::vector<KeySymbol> keysyms;
  // Enough for any text, since a character takes at least one byte and gives at most one keysym.
  keysyms.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto cp = next_code_point(text, at);
    if (!cp) return fail("the text is not valid UTF-8");
    if (*cp == U'\r') {
      // "a\r\nb" therefore gives a, Return, b, with a single Return.
      if (at < text.size() && text[at] == '\n') continue;  // the line feed types the Return
      keysyms.push_back(kReturn);
    } else if (*cp == U'\n') {
      keysyms.push_back(kReturn);
    } else if (*cp == U'\t') {
      keysyms.push_back(kTab);
    } else if (*cp < 0x20 || (*cp >= 0x7f && *cp < 0xa0)) {
      continue;
    } else if (*cp <= 0xff) {
      keysyms.push_back(*cp);
    } else {
      // The euro sign, U+20AC, becomes 0x010020ac.
      keysyms.push_back(kUnicodeBase + *cp);
    }
  }
  return keysyms;
}

Result<std::vector<TypingChunk>> plan_typing(std::span<const KeySymbol> keysyms,
                                             const std::function<bool(KeySymbol)>& on_keyboard,
                                             std::size_t spare_slots) {
  std::vector<TypingChunk> chunks;
  TypingChunk chunk;
  for (std::size_t i = 0; i < keysyms.size(); ++i) {
    const auto keysym = keysyms[i];
    // Keysyms skipped here still belong to the chunk, whose end is set later.
    if (on_keyboard(keysym) || std::ranges::find(chunk.remapped, keysym) != chunk.remapped.end()) continue;
    if (spare_slots == 0) return fail("the keyboard has no key for a character of the text and no spare key");
    // With two slots and new missing keysyms at 0, 3 and 5, the chunks are [0, 5) and [5, size).
    // The new chunk starts with no mappings, so a keysym remapped earlier takes a slot again.
    if (chunk.remapped.size() == spare_slots) {
      chunk.end = i;
      chunks.push_back(std::move(chunk));
      chunk = TypingChunk{.begin = i, .end = i, .remapped = {}};
    }
    chunk.remapped.push_back(keysym);
  }
  chunk.end = keysyms.size();
  // False only for an empty sequence, which gives no chunks.
  if (chunk.end > chunk.begin) chunks.push_back(std::move(chunk));
  return chunks;
}

}  // namespace parlavo::platform::x11
