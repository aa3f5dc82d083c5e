/*
 * Checks, trims, counts, cuts and repairs UTF-8 text. Validation, trimming and repair rest on
 * decode_one, which accepts a sequence or rejects it; counting and cutting merely look for bytes
 * that are not continuation bytes (10xxxxxx), which is why they rely on valid input. The functions
 * returning a string_view point into the caller's text, which must outlive the result.
 */
#include "settings/text_util.hpp"

#include <optional>

namespace parlavo::settings {
namespace {

struct Decoded {
  char32_t scalar;
  std::size_t length;
};

// Decodes one UTF-8 sequence at the front of `text`; none for an invalid one.
std::optional<Decoded> decode_one(std::string_view text) {
  // Plain char may be signed, and then bytes from 0x80 up would compare as negative.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // Reads the first byte unchecked, so `text` must not be empty.
  const unsigned char lead = byte(0);
  if (lead < 0x80) return Decoded{lead, 1};
  std::size_t length = 0;
  char32_t scalar = 0;
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, scalar = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, scalar = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, scalar = lead & 0x07, minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    scalar = (scalar << 6) | (byte(i) & 0x3F);
  }
  // Rejects overlong forms (C0 80 gives 0, below the minimum 0x80), values beyond Unicode and
  // surrogates.
  if (scalar < minimum || scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) {
    return std::nullopt;
  }
  return Decoded{scalar, length};
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Length of the white-space scalar that ends `text`, 0 when it ends otherwise.
std::size_t trailing_white_space_length(std::string_view text) {
  // Steps back over continuation bytes to the lead byte, at most four bytes from the end.
  for (std::size_t length = 1; length <= 4 && length <= text.size(); ++length) {
    const auto tail = text.substr(text.size() - length);
    if ((static_cast<unsigned char>(tail[0]) & 0xC0) == 0x80) continue;
    const auto decoded = decode_one(tail);
    // The sequence must fill the tail exactly: 20 80 decodes as a space of length 1, not 2, so
    // nothing is trimmed.
    return decoded && decoded->length == length && is_white_space(decoded->scalar) ? length : 0;
  }
  return 0;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) < 0x80) text.remove_prefix(1);
  while (!text.empty()) {
    const auto decoded = decode_one(text);
    if (!decoded) return false;
    text.remove_prefix(decoded->length);
  }
  return true;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  while (!text.empty()) {
    const auto decoded = decode_one(text);
    if (!decoded || !is_white_space(decoded->scalar)) break;
    text.remove_prefix(decoded->length);
  }
  while (const auto length = trailing_white_space_length(text)) text.remove_suffix(length);
  return text;
}

std::size_t count_scalar_values(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

std::string_view prefix_scalar_values(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    // Cuts just before the scalar after the last wanted one: for "aéb" and a count of 2, the cut
    // falls at byte 3, keeping é whole.
    if (seen == count) return text.substr(0, i);
    ++seen;
  }
  return text;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Folds A to Z alone; other bytes, including those of non-ASCII letters, must match exactly.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string to_valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    if (const auto decoded = decode_one(text)) {
      out.append(text.substr(0, decoded->length));
      text.remove_prefix(decoded->length);
    } else {
      out.append("\xEF\xBF\xBD");
      // Skips one byte per failure, so a truncated E2 82 yields two replacement characters.
      text.remove_prefix(1);
    }
  }
  return out;
}

}  // namespace parlavo::settings
