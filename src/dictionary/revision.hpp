#pragma once
// The revision of a list as the page read it: the lower-case hex SHA-256 of
// the list's compact reply form, so that a write made from a stale copy can
// be refused ("stale_list") instead of deleting what another device added.

#include <string>
#include <vector>

#include "settings/dictionary_records.hpp"

namespace parlavo::dictionary {

std::string sha256_hex(std::string_view text);

std::string revision_of_words(const std::vector<std::string>& words);
std::string revision_of_replacements(const std::vector<settings::SpokenReplacement>& replacements);
std::string revision_of_snippets(const std::vector<settings::TextSnippet>& snippets);
// {"words":[…],"replacements":[…]} of one shared dictionary.
std::string revision_of_shared_entries(const settings::SharedDictionary& dictionary);

}  // namespace parlavo::dictionary
