/*
 * Decodes, classifies and maps UTF-8 text with the help of ICU. next and previous move a byte
 * position by one character and underlie the trimming, splitting, counting and repair functions.
 * The classifiers answer ASCII by range checks and ask ICU about the rest. Trimming and splitting
 * return views into the caller's buffer, so that buffer must outlive them.
 */
#include "pipeline/unicode.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace parlavo::pipeline::unicode {
namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

// `pos` must be below the size of the text, as the macro reads a byte before it checks anything.
// Ill-formed input gives U+FFFD and still moves `pos` forward, so loops built on this come to an
// end.
char32_t next(std::string_view text, std::size_t& pos) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t length = text.size();
  UChar32 c = 0;
  U8_NEXT_OR_FFFD(bytes, pos, length, c);
  return static_cast<char32_t>(c);
}

// `pos` must be above zero, or the first subtraction wraps. In "aü" (three bytes), stepping back
// from 3 passes the continuation byte at 2, decodes from 1 to 3 and leaves `pos` at 1.
char32_t previous(std::string_view text, std::size_t& pos) {
  // Step back over at most three continuation bytes, then decode forward; a
  // sequence that does not end exactly at `pos` is a stray byte on its own.
  std::size_t start = pos - 1;
  for (int back = 0; back < 3 && start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80; ++back) {
    --start;
  }
  std::size_t probe = start;
  const char32_t c = next(text, probe);
  if (probe == pos) {
    pos = start;
    return c;
  }
  // For "a" followed by a stray 0x80, decoding starts at the "a" and ends at 1, not 2. Just the
  // stray byte is consumed, and the "a" is left for the next call.
  pos -= 1;
  return kReplacement;
}

void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
    return;
  }
  char buffer[4];
  std::size_t length = 0;
  UBool error = false;
  U8_APPEND(reinterpret_cast<std::uint8_t*>(buffer), length, 4, static_cast<UChar32>(c), error);
  if (error) {
    // A surrogate or a value above U+10FFFF cannot be encoded. The recursion goes one level deep,
    // because the replacement character itself can be.
    append(out, kReplacement);
    return;
  }
  out.append(buffer, length);
}

bool is_white_space(char32_t c) {
  // The range from tab to carriage return also takes in line feed, vertical tab and form feed.
  if (c < 0x80) return c == U' ' || (c >= U'\t' && c <= U'\r');
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0;
}

bool is_alphabetic(char32_t c) {
  if (c < 0x80) return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) != 0;
}

bool is_numeric(char32_t c) {
  if (c < 0x80) return c >= U'0' && c <= U'9';
  const auto type = u_charType(static_cast<UChar32>(c));
  // Wider than the digits 0 to 9: "²", "½" and Roman numeral characters count as well.
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_uppercase(char32_t c) {
  if (c < 0x80) return c >= U'A' && c <= U'Z';
  return u_isUUppercase(static_cast<UChar32>(c)) != 0;
}

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

namespace {

// ASCII text maps byte by byte; anything else goes through ICU's full mapping.
template <class AsciiMap, class WideMap>
std::string map_case(std::string_view text, AsciiMap ascii, WideMap wide) {
  std::string out;
  if (is_ascii(text)) {
    out.resize(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) out[i] = ascii(text[i]);
    return out;
  }
  // ICU takes a 32-bit length, so the text must be shorter than 2 GiB.
  auto string = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The result can differ in length from the input, as "ß" becomes "SS" in upper case. Byte
  // offsets into the original do not carry over.
  wide(string).toUTF8String(out);
  return out;
}

}  // namespace

// The root locale keeps the result the same on every system; under Turkish rules "I" would become
// a dotless "ı".
std::string to_lower(std::string_view text) {
  return map_case(
      text, ascii_lower, [](icu::UnicodeString & s) -> auto& { return s.toLower(icu::Locale::getRoot()); });
}

std::string to_upper(std::string_view text) {
  return map_case(
      text, ascii_upper, [](icu::UnicodeString & s) -> auto& { return s.toUpper(icu::Locale::getRoot()); });
}

// Counts code points, not bytes: "drücke" has seven bytes and gives 6. A letter written with a
// separate combining accent counts as two.
std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) next(text, pos);
  return count;
}

std::string_view trim_start(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t after = pos;
    if (!is_white_space(next(text, after))) break;
    pos = after;
  }
  // Text of nothing but white space gives an empty view at the end of the buffer.
  return text.substr(pos);
}

std::string_view trim_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t before = end;
    // Steps back on a copy, so `end` stays behind the last character that is not white space.
    if (!is_white_space(previous(text, before))) break;
    end = before;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  // npos means that no word is open. A word is pushed only when one is, so leading, trailing and
  // repeated white space yields no empty entries.
  std::size_t word_start = std::string_view::npos;
  while (pos < text.size()) {
    const std::size_t at = pos;
    const bool space = is_white_space(next(text, pos));
    if (space && word_start != std::string_view::npos) {
      words.push_back(text.substr(word_start, at - word_start));
      word_start = std::string_view::npos;
    } else if (!space && word_start == std::string_view::npos) {
      word_start = at;
    }
  }
  // The last word has no white space after it to close it.
  if (word_start != std::string_view::npos) words.push_back(text.substr(word_start));
  return words;
}

std::string make_valid(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t at = pos;
    const char32_t c = next(text, pos);
    // The byte comparison tells a replacement character that was already in the text from a
    // decoding failure. "a", a stray 0x80 and "b" go from three bytes to five, so the output can
    // outgrow the reserved size.
    if (c == kReplacement && text.substr(at, pos - at) != "\xEF\xBF\xBD") {
      append(out, kReplacement);
    } else {
      out.append(text.substr(at, pos - at));
    }
  }
  return out;
}

}  // namespace parlavo::pipeline::unicode
