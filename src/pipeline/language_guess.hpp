#pragma once
// The language of a finished transcript when the recogniser did not say:
// German, English or nothing, from the ranks of its words in the word lists.

#include <optional>
#include <string>
#include <string_view>

#include "pipeline/word_lists.hpp"

namespace parlavo::pipeline::language_guess {

// A detected language that is not blank is returned as it came; otherwise the
// transcript's words decide ("de", "en" or nothing).
std::optional<std::string> guess(const DictionaryLexicons& lexicons, std::optional<std::string_view> detected,
                                 std::string_view transcript);

}  // namespace parlavo::pipeline::language_guess
