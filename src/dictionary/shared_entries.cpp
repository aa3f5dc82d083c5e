/*
 * Replaces the words and replacements of a stored shared dictionary and reports which of its
 * replacements are overridden by personal ones. A write first sanitizes the new lists, then does
 * every check and the change inside one settings edit, so the checks see the same record that is
 * written. Old and new lists are compared as sets of keys, which decide both what a member may
 * remove and which keys count as its own.
 */
#include "dictionary/shared_entries.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <set>
#include <unordered_set>

#include "dictionary/log_targets.hpp"
#include "dictionary/revision.hpp"
#include "dictionary/rules.hpp"
#include "dictionary/settings_edit.hpp"
#include "pipeline/text_forms.hpp"
#include "runtime/log.hpp"

namespace parlavo::dictionary::shared_dictionary {

namespace {

using settings::DictionaryKey;

// Keys compare byte for byte on kind and spoken.
using KeySet = std::set<std::pair<std::string, std::string>>;
// The kind is part of the key, so a word and a replacement with the same spoken form stay
// separate; duplicates collapse.
KeySet key_set(const std::vector<DictionaryKey>& keys) {
  KeySet out;
  for (const auto& key : keys) out.emplace(key.kind, key.spoken);
  return out;
}
bool holds(const KeySet& set, const DictionaryKey& key) { return set.contains({key.kind, key.spoken}); }

}  // namespace

std::expected<void, std::string> set_entries(DictionaryState& state, const std::string& id,
                                             std::vector<std::string> words,
                                             std::vector<settings::SpokenReplacement> replacements,
                                             const std::optional<std::string>& revision) {
  auto kept_words = dictionary_rules::sanitize_words(std::move(words));
  auto kept_replacements = dictionary_rules::sanitize_replacements(std::move(replacements));
  // Rejected entries are only logged and do not fail the call. A stored entry rejected here is
  // missing from the new keys and so counts as removed in the ownership test.
  if (auto rejected = kept_words.rejected + kept_replacements.rejected; rejected != 0)
    dictionary_commands_log()->warn("set_shared_dictionary_entries: {} Eintrag/Einträge abgelehnt (Regelverstoß)",
                                    rejected);

  // Taken before edit_settings takes the settings write lock, and held until this function
  // returns.
  auto guard = state.sweep.hold();
  std::string failure;
  edit_settings(*state.settings, [&](settings::AppSettings& record) {
    auto& shared = record.shared_dictionaries;
    auto dictionary = std::find_if(shared.begin(), shared.end(), [&](const auto& d) { return d.id == id; });
    if (dictionary == shared.end()) {
      failure = "no_such_dictionary";
      return false;
    }
    if (revision && *revision != revision_of_shared_entries(*dictionary)) {
      failure = "stale_list";
      return false;
    }
    auto old_keys = dictionary_sync::wire_entries(dictionary->words, dictionary->replacements, dictionary->snippets);
    // The stored snippets go into both key lists, so they never look removed or new.
    auto new_keys = dictionary_sync::wire_entries(kept_words.kept, kept_replacements.kept, dictionary->snippets);
    const auto old_set = key_set(old_keys);
    const auto new_set = key_set(new_keys);
    const auto mine_set = key_set(dictionary->mine);
    if (dictionary->role != "owner") {
      for (const auto& key : old_keys) {
        if (!holds(new_set, key) && !holds(mine_set, key)) {
          failure = "not_your_entry";
          return false;
        }
      }
    }
    // Own keys are those already owned and still present, plus those new in this write. With old a
    // and b, mine b, and new a, b and c, the result is b and c.
    std::vector<DictionaryKey> mine;
    for (auto& key : new_keys)
      if (holds(mine_set, key) || !holds(old_set, key)) mine.push_back(std::move(key));
    dictionary->words = std::move(kept_words.kept);
    dictionary->replacements = std::move(kept_replacements.kept);
    dictionary->mine = std::move(mine);
    return true;
  });
  if (!failure.empty()) return std::unexpected(failure);
  return {};
}

nlohmann::ordered_json to_json(const SharedOverrides& overrides) {
  nlohmann::ordered_json out;
  out["dictionary"] = overrides.dictionary;
  out["spoken"] = overrides.spoken;
  return out;
}

std::vector<SharedOverrides> overrides(const settings::AppSettings& record) {
  std::unordered_set<std::string> personal;
  for (const auto& replacement : record.dictionary_replacements)
    personal.insert(pipeline::dictionary::normalize_phrase(replacement.spoken));
  std::vector<SharedOverrides> out;
  for (const auto& dictionary : record.shared_dictionaries) {
    // A dictionary with nothing overridden still gets an element, with an empty list. Matching
    // uses the normalized phrase, but the spoken form is returned as stored.
    SharedOverrides entry{dictionary.id, {}};
    for (const auto& replacement : dictionary.replacements)
      if (personal.contains(pipeline::dictionary::normalize_phrase(replacement.spoken)))
        entry.spoken.push_back(replacement.spoken);
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace parlavo::dictionary::shared_dictionary
