/*
 * Classifies characters, maps case, and counts, trims and splits UTF-8 text. The class tests
 * settle ASCII by range comparison and ask ICU about the rest; both case mappings run through
 * map_case, which takes a byte-wise or an ICU path. The scanning functions step through the text
 * with decode_next or decode_previous, and those that return views point into the caller's buffer,
 * which must outlive the result.
 */
#include "text/unicode.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>

#include "text/utf8.hpp"

namespace parlavo::text {
namespace {

// Bytes of multi-byte characters fall outside the range and pass through unchanged.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

using Utf8CaseMapping = void (*)(const char* locale, uint32_t options, icu::StringPiece source, icu::ByteSink& sink,
                                 icu::Edits* edits, UErrorCode& error);

// ASCII text maps byte by byte; anything else goes through ICU's full
// mapping, which passes ill-formed bytes through, so those are replaced first.
std::string map_case(std::string_view text, char (*ascii)(char), Utf8CaseMapping wide) {
  std::string out;
  if (is_ascii(text)) {
    out.resize(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) out[i] = ascii(text[i]);
    return out;
  }
  // Declared outside the block because `text` may be pointed at it and is still read by the
  // mapping below.
  std::string repaired;
  if (!is_valid_utf8(text)) {
    repaired = to_valid_utf8(text);
    text = repaired;
  }
  // Only a first guess: the mapping can lengthen text, as ŉ (two bytes) becomes ʼN (three bytes)
  // in upper case.
  out.reserve(text.size());
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode error = U_ZERO_ERROR;
  wide("", 0, icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())), sink, nullptr, error);
  return out;
}

}  // namespace

bool is_white_space(char32_t c) {
  if (c < 0x80) return c == U' ' || (c >= U'\t' && c <= U'\r');
  return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0;
}

bool is_alphabetic(char32_t c) {
  if (c < 0x80) return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) != 0;
}

bool is_numeric(char32_t c) {
  if (c < 0x80) return c >= U'0' && c <= U'9';
  const auto type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_uppercase(char32_t c) {
  if (c < 0x80) return c >= U'A' && c <= U'Z';
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE) != 0;
}

std::string to_lower(std::string_view text) { return map_case(text, ascii_lower, icu::CaseMap::utf8ToLower); }

std::string to_upper(std::string_view text) { return map_case(text, ascii_upper, icu::CaseMap::utf8ToUpper); }

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  // Equal sizes also keep `b[i]` in range below.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  // Each decode moves `pos` on by at least one byte, so the loop ends even on ill-formed text.
  for (std::size_t pos = 0; pos < text.size(); ++count) decode_next(text, pos);
  return count;
}

std::string_view prefix_chars(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  // `pos` stops between characters, never inside one: for "aéb" and a count of 2 it goes 0, 1, 3,
  // giving the three bytes of "aé".
  for (std::size_t taken = 0; taken < count && pos < text.size(); ++taken) decode_next(text, pos);
  return text.substr(0, pos);
}

std::string_view trim_start(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Decoding moves a copy, so `pos` stays in front of the first character that is not white
    // space.
    std::size_t after = pos;
    if (!is_white_space(decode_next(text, after))) break;
    pos = after;
  }
  return text.substr(pos);
}

std::string_view trim_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t before = end;
    if (!is_white_space(decode_previous(text, before))) break;
    end = before;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  std::size_t word_start = std::string_view::npos;
  while (pos < text.size()) {
    const std::size_t at = pos;
    const bool space = is_white_space(decode_next(text, pos));
    // A word ends where the space begins, hence `at` and not `pos`. In " ab c" the word opens at 1
    // and closes at 3; "c" opens at 4 and is added after the loop, as no space closes it.
    if (space && word_start != std::string_view::npos) {
      words.push_back(text.substr(word_start, at - word_start));
      word_start = std::string_view::npos;
    } else if (!space && word_start == std::string_view::npos) {
      word_start = at;
    }
  }
  if (word_start != std::string_view::npos) words.push_back(text.substr(word_start));
  return words;
}

}  // namespace parlavo::text
