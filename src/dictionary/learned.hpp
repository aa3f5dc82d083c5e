#pragma once
// Taking back or editing what the correction learning added: the
// dictionary change and the block of the removed form go into the settings
// in one write, then the sighting counter that would fire again is dropped
// from history.db. A form the user removed is never learned again.

#include <expected>
#include <string>

#include "dictionary/dictionary_state.hpp"

namespace parlavo::dictionary::learned {

using Outcome = std::expected<void, std::string>;

Outcome revert_learned_word(DictionaryState& state, const std::string& word);
Outcome revert_learned_replacement(DictionaryState& state, const std::string& spoken, const std::string& written);
Outcome rename_learned_replacement(DictionaryState& state, const std::string& previous_spoken,
                                   const std::string& previous_written, const std::string& spoken,
                                   const std::string& written);

}  // namespace parlavo::dictionary::learned
