/*
 * Decodes percent-encoded text and cuts query and fragment off a path. Both public decoders share
 * decode() and differ only in whether a malformed sequence is kept or makes the whole call fail.
 */
#include "framework/protocol/percent.hpp"

namespace parlavo::fw {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A single pass that does not look at its own output again: "%2541" becomes "%41", not "A". A "+"
// stays a plus sign.
std::optional<std::string> decode(std::string_view text, bool strict) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      // Both digits must lie inside the text. "%41" has room, "%4" does not.
      const bool room = i + 2 < text.size();
      const int high = room ? hex_value(text[i + 1]) : -1;
      const int low = room ? hex_value(text[i + 2]) : -1;
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
      if (strict) return std::nullopt;
    }
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace

// decode() returns nothing only in strict mode, so the dereference always has a value.
std::string percent_decode_lenient(std::string_view text) { return *decode(text, false); }

std::optional<std::string> percent_decode_strict(std::string_view text) { return decode(text, true); }

std::string_view strip_query_and_fragment(std::string_view path) {
  return path.substr(0, path.find_first_of("?#"));
}

}  // namespace parlavo::fw
