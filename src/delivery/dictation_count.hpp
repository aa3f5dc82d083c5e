#pragma once
// How often a field's text shows a dictation: both compared as their words
// (maximal runs of non-white-space characters) joined by single spaces, so
// line breaks and runs of spaces do not matter; case, accents and
// punctuation do. The restore counts, so that a field that already held the
// same words before the paste does not count as showing it.

#include <cstddef>
#include <string>
#include <string_view>

namespace parlavo::delivery {

std::string normalise_white_space(std::string_view text);

// How many times the dictation occurs in the field, without overlaps; 0 for a
// dictation of white space only.
std::size_t count_dictation(std::string_view field_text, std::string_view dictation);

}  // namespace parlavo::delivery
