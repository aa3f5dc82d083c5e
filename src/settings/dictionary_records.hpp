#pragma once
// Dictionary records kept in the settings: the personal word list's companions
// (spoken replacements, snippets), the sync mirror keys and the shared
// dictionaries this device reads. Plain values; the stored JSON forms live in
// settings/records_json.hpp, the reply-form writers are declared here.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "settings/reply_writer.hpp"

namespace parlavo::settings {

// Where a spoken replacement came from. A tagged value: `file` is meaningful
// for Imported only, `dictionary` for Shared only; both stay empty otherwise.
struct ReplacementSource {
  enum class Kind { Manual, Learned, Imported, Shared };

  Kind kind = Kind::Manual;
  std::string file;        // plain file name of the import, never a path
  std::string dictionary;  // id of the shared dictionary

  static ReplacementSource manual() { return {Kind::Manual, {}, {}}; }
  static ReplacementSource learned() { return {Kind::Learned, {}, {}}; }
  static ReplacementSource imported(std::string file_name) { return {Kind::Imported, std::move(file_name), {}}; }
  static ReplacementSource shared(std::string dictionary_id) { return {Kind::Shared, {}, std::move(dictionary_id)}; }

  bool operator==(const ReplacementSource&) const = default;
};

// The spelling of a source kind: "manual", "learned", "imported", "shared".
const char* to_text(ReplacementSource::Kind kind);

struct SpokenReplacement {
  std::string spoken;
  std::string written;
  bool learned = false;  // legacy flag, superseded by `source`
  ReplacementSource source;

  bool operator==(const SpokenReplacement&) const = default;
};

struct TextSnippet {
  std::string spoken;
  std::string written;

  bool operator==(const TextSnippet&) const = default;
};

// Identifies one dictionary entry for synchronisation: its list and spoken side.
struct DictionaryKey {
  std::string kind;  // "word" or "replacement" (any text is kept)
  std::string spoken;

  bool operator==(const DictionaryKey&) const = default;
};

struct SharedDictionary {
  std::string id;
  std::string name;
  std::string role;  // "owner" or "member" (any text is kept)
  std::vector<std::string> words;
  std::vector<SpokenReplacement> replacements;
  std::vector<TextSnippet> snippets;
  std::optional<std::string> since;
  std::vector<DictionaryKey> mirror;
  std::vector<DictionaryKey> mine;

  bool operator==(const SharedDictionary&) const = default;

  // Appends the reply form: id, name, role, words, replacements, snippets,
  // since (null when none), mirror, mine.
  void serialize(std::string& out) const;
};

struct VanishedSharedDictionary {
  std::string id;
  std::string name;
  std::uint32_t entries = 0;
  std::vector<std::string> words;
  std::vector<SpokenReplacement> replacements;
  std::vector<TextSnippet> snippets;

  bool operator==(const VanishedSharedDictionary&) const = default;
};

// Reply-form member writers: each appends `name` and an array of the records
// to an object being written.
//   replacement: {"spoken","written","learned","source":{"kind"[,"file"|"dictionary"]}}
//   snippet:     {"spoken","written"}
//   key:         {"kind","spoken"}
void serialize_replacements(ObjectWriter& object, std::string_view name, const std::vector<SpokenReplacement>& list);
void serialize_snippets(ObjectWriter& object, std::string_view name, const std::vector<TextSnippet>& list);
void serialize_dictionary_keys(ObjectWriter& object, std::string_view name, const std::vector<DictionaryKey>& list);
void serialize_vanished_shared_dictionary(const VanishedSharedDictionary& dictionary, std::string& out);

}  // namespace parlavo::settings
