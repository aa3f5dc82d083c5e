/*
 * Declares the conversions between the records nested in the settings and JSON, plus one template
 * that turns a list of records into a JSON array. On load, the field table in settings_json.cpp
 * names the map, list and marker readers as template arguments, and the first one that fails ends
 * the read of the whole settings record. On save, the store_value overloads there call
 * to_json_value, and the C++ type of the member picks the builder.
 */
#pragma once
// JSON forms of the records kept inside the settings: readers from a parsed
// value (strict, with the reader's error texts) and store-form builders
// (objects whose members are sorted by key bytes).

#include <optional>
#include <vector>

#include "runtime/error.hpp"
#include "runtime/json.hpp"
#include "settings/dictionary_records.hpp"
#include "settings/shortcut_binding.hpp"
#include "settings/voice_styles.hpp"

namespace parlavo::settings {

Result<ShortcutBinding> read_shortcut_binding(const nlohmann::json& value);
Result<BindingMap> read_bindings(const nlohmann::json& value);

Result<ReplacementSource> read_replacement_source(const nlohmann::json& value);
Result<SpokenReplacement> read_spoken_replacement(const nlohmann::json& value);
Result<TextSnippet> read_text_snippet(const nlohmann::json& value);
Result<DictionaryKey> read_dictionary_key(const nlohmann::json& value);
Result<SharedDictionary> read_shared_dictionary(const nlohmann::json& value);
Result<VanishedSharedDictionary> read_vanished_shared_dictionary(const nlohmann::json& value);

Result<std::vector<SpokenReplacement>> read_spoken_replacements(const nlohmann::json& value);
Result<std::vector<TextSnippet>> read_text_snippets(const nlohmann::json& value);
Result<std::vector<DictionaryKey>> read_dictionary_keys(const nlohmann::json& value);
Result<std::vector<SharedDictionary>> read_shared_dictionaries(const nlohmann::json& value);
Result<std::vector<VanishedSharedDictionary>> read_vanished_shared_dictionaries(const nlohmann::json& value);

Result<VoiceStyle> read_voice_style(const nlohmann::json& value);
Result<std::vector<VoiceStyle>> read_voice_styles(const nlohmann::json& value);
Result<WordPair> read_word_pair(const nlohmann::json& value);
Result<std::vector<WordPair>> read_word_pairs(const nlohmann::json& value);
// null: no marker; an object or an array of at most one element: a marker.
Result<std::optional<PendingMuteRestore>> read_pending_mute_restore(const nlohmann::json& value);

// The parameter type alone selects the builder, so a new record type needs its own overload here
// before a list of it can be stored.
nlohmann::json to_json_value(const ShortcutBinding& binding);
nlohmann::json to_json_value(const BindingMap& bindings);
nlohmann::json to_json_value(const ReplacementSource& source);
nlohmann::json to_json_value(const SpokenReplacement& replacement);
nlohmann::json to_json_value(const TextSnippet& snippet);
nlohmann::json to_json_value(const DictionaryKey& key);
nlohmann::json to_json_value(const SharedDictionary& dictionary);
nlohmann::json to_json_value(const VanishedSharedDictionary& dictionary);
nlohmann::json to_json_value(const VoiceStyle& style);
nlohmann::json to_json_value(const WordPair& pair);
// Takes the optional itself, so the case without a marker is converted here as well and not by the
// caller.
nlohmann::json to_json_value(const std::optional<PendingMuteRestore>& marker);

// Keeps the list order, and an empty list gives [] and not null. Each element goes through the
// overload for its type, so a list of two VoiceStyle records calls that builder twice. Strings
// have no overload, which is why settings_json.cpp converts string lists separately.
template <class T>
nlohmann::json to_json_value(const std::vector<T>& list) {
  nlohmann::json::array_t array;
  array.reserve(list.size());
  for (const auto& element : list) array.push_back(to_json_value(element));
  return array;
}

}  // namespace parlavo::settings
