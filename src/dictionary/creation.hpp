#pragma once
// Creating a shared dictionary at the service and listing it on this device
// at once, before the next shared round fills it.

#include <expected>
#include <string>
#include <string_view>

#include "dictionary/dictionary_state.hpp"
#include "settings/dictionary_records.hpp"

namespace parlavo::dictionary::shared_dictionary {

// The new dictionary (empty lists, no `since`) or a label.
std::expected<settings::SharedDictionary, std::string> create(DictionaryState& state, std::string_view name);

}  // namespace parlavo::dictionary::shared_dictionary
