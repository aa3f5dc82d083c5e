#include "text/utf8.hpp"

#include <cstdint>

#include <unicode/utf8.h>

namespace parlavo::text {
namespace {

const std::uint8_t* bytes_of(std::string_view text) { return reinterpret_cast<const std::uint8_t*>(text.data()); }

// The length of the ASCII run at the start of `text`.
std::size_t ascii_prefix(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
  return i;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  const auto* bytes = bytes_of(text);
  const std::size_t length = text.size();
  std::size_t pos = ascii_prefix(text);
  while (pos < length) {
    UChar32 c = 0;
    U8_NEXT(bytes, pos, length, c);
    if (c < 0) return false;
  }
  return true;
}

bool is_ascii(std::string_view text) { return ascii_prefix(text) == text.size(); }

char32_t decode_next(std::string_view text, std::size_t& pos) {
  UChar32 c = 0;
  U8_NEXT_OR_FFFD(bytes_of(text), pos, text.size(), c);
  return static_cast<char32_t>(c);
}

char32_t decode_previous(std::string_view text, std::size_t& pos) {
  // A character is at most four bytes long, so a window of four bytes ending
  // at `pos` is all the look-back needs, whatever the length of the text.
  const std::size_t base = pos > U8_MAX_LENGTH ? pos - U8_MAX_LENGTH : 0;
  std::int32_t at = static_cast<std::int32_t>(pos - base);
  UChar32 c = 0;
  U8_PREV_OR_FFFD(bytes_of(text) + base, 0, at, c);
  pos = base + static_cast<std::size_t>(at);
  return static_cast<char32_t>(c);
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
    return;
  }
  std::uint8_t buffer[U8_MAX_LENGTH];
  std::size_t length = 0;
  UBool error = false;
  U8_APPEND(buffer, length, U8_MAX_LENGTH, static_cast<UChar32>(c), error);
  if (error) {
    append_utf8(out, kReplacement);
    return;
  }
  out.append(reinterpret_cast<const char*>(buffer), length);
}

std::string to_valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t at = pos;
    UChar32 c = 0;
    U8_NEXT(bytes_of(text), pos, text.size(), c);
    if (c < 0) {
      append_utf8(out, kReplacement);
    } else {
      out.append(text.substr(at, pos - at));
    }
  }
  return out;
}

}  // namespace parlavo::text
