#pragma once
// The local copy of a shared dictionary: writing its words and
// replacements under the ownership rule (a member removes only what it
// wrote itself), and which of its replacements a personal one overrides.
// Nothing here talks to the service; the next round takes the change along.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "dictionary/dictionary_state.hpp"
#include "runtime/json.hpp"
#include "settings/dictionary_records.hpp"

namespace parlavo::dictionary::shared_dictionary {

// Fails with "no_such_dictionary", "not_your_entry", or, with a revision
// that is not the stored lists', "stale_list"; nothing is written then.
std::expected<void, std::string> set_entries(DictionaryState& state, const std::string& id,
                                             std::vector<std::string> words,
                                             std::vector<settings::SpokenReplacement> replacements,
                                             const std::optional<std::string>& revision = std::nullopt);

struct SharedOverrides {
  std::string dictionary;
  std::vector<std::string> spoken;
  bool operator==(const SharedOverrides&) const = default;
};
nlohmann::ordered_json to_json(const SharedOverrides& overrides);

// One element per stored shared dictionary, in their order.
std::vector<SharedOverrides> overrides(const settings::AppSettings& record);

}  // namespace parlavo::dictionary::shared_dictionary
