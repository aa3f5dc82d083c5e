#pragma once
// The three commands that store a whole personal list: checked against the
// entry rules first (rejected entries are only counted and logged), then
// written under the dictionary's hold so no round is half-way through.
// With a `revision` (see revision.hpp) a list that changed since the page
// read it is refused with "stale_list" and nothing is written.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "dictionary/dictionary_state.hpp"
#include "settings/dictionary_records.hpp"

namespace parlavo::dictionary {

using WriteOutcome = std::expected<void, std::string>;

WriteOutcome update_custom_words(DictionaryState& state, std::vector<std::string> words,
                                 const std::optional<std::string>& revision = std::nullopt);
WriteOutcome update_dictionary_replacements(DictionaryState& state,
                                            std::vector<settings::SpokenReplacement> replacements,
                                            const std::optional<std::string>& revision = std::nullopt);
WriteOutcome update_dictionary_snippets(DictionaryState& state, std::vector<settings::TextSnippet> snippets,
                                        const std::optional<std::string>& revision = std::nullopt);

}  // namespace parlavo::dictionary
