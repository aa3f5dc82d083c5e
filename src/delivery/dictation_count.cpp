/*
 * Counts a dictation in a field by searching for one normalised string in another.
 */
#include "delivery/dictation_count.hpp"

#include "text/unicode.hpp"

namespace parlavo::delivery {

std::string normalise_white_space(std::string_view text) {
  std::string out;
  for (auto word : text::split_white_space(text)) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

std::size_t count_dictation(std::string_view field_text, std::string_view dictation) {
  const auto needle = normalise_white_space(dictation);
  if (needle.empty()) return 0;
  const auto haystack = normalise_white_space(field_text);
  std::size_t count = 0;
  // Resuming after the whole match keeps matches from overlapping: "a a" is found once in "a a a",
  // not twice.
  for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

}  // namespace parlavo::delivery
