#pragma once
// The bounds every dictionary entry keeps, as rules for one field and as
// sanitizers that cut a list down to its valid, unique entries, and the sync
// keys of the personal lists.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/dictionary_records.hpp"

namespace parlavo::dictionary {

inline constexpr std::size_t FIELD_MAX_CHARS = 80;
inline constexpr std::size_t SNIPPET_TEXT_MAX_CHARS = 4000;
inline constexpr std::size_t DICTIONARY_LIST_MAX_ENTRIES = 5000;

namespace dictionary_rules {

enum class FieldViolation { Empty, TooLong, ControlCharacter, Placeholder };

// Trimmed of White_Space first; the first failing test decides.
std::optional<FieldViolation> check_field(std::string_view text);
// A snippet's text: line feeds allowed, no "${" test, 4000 characters.
std::optional<FieldViolation> check_snippet_text(std::string_view text);

// The kept entries in the order received, unchanged, and how many were
// rejected (a failed check, a full list, or a unique field seen before).
template <class T>
struct Sanitized {
  std::vector<T> kept;
  std::size_t rejected = 0;
};

Sanitized<std::string> sanitize_words(std::vector<std::string> words);
Sanitized<settings::SpokenReplacement> sanitize_replacements(std::vector<settings::SpokenReplacement> replacements);
Sanitized<settings::TextSnippet> sanitize_snippets(std::vector<settings::TextSnippet> snippets);

}  // namespace dictionary_rules

namespace dictionary_sync {

// One key per entry: the words, then the replacements, then the snippets,
// each list in its order, duplicates kept.
std::vector<settings::DictionaryKey> wire_entries(const std::vector<std::string>& words,
                                                  const std::vector<settings::SpokenReplacement>& replacements,
                                                  const std::vector<settings::TextSnippet>& snippets);

}  // namespace dictionary_sync

}  // namespace parlavo::dictionary
