/*
 * Decides which dictionary entries are acceptable and cuts lists down to them. One shared check
 * does the trimming, length and control-character tests for both kinds of text, and the field rule
 * adds the placeholder test. The three public sanitizers differ only in the validity test and the
 * unique field they hand to one template. The sync keys built at the end do no checking of their
 * own.
 */
#include "dictionary/rules.hpp"

#include <functional>
#include <unordered_set>

#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace parlavo::dictionary {

namespace dictionary_rules {

namespace {

// Covers 0x00 to 0x1F and 0x7F to 0x9F. Even where line feeds are allowed, a tab or carriage
// return inside the text is refused.
bool is_control(char32_t c, bool line_feed_allowed) {
  if (line_feed_allowed && c == U'\n') return false;
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// Length counts characters of the trimmed text, not bytes, and the limit is inclusive: with 80, a
// field of 80 characters passes and one of 81 is TooLong.
std::optional<FieldViolation> check(std::string_view raw, std::size_t limit, bool line_feed_allowed) {
  auto trimmed = text::trim(raw);
  if (trimmed.empty()) return FieldViolation::Empty;
  if (text::char_count(trimmed) > limit) return FieldViolation::TooLong;
  // There is no increment here because decode_next moves pos past the character it reads.
  for (std::size_t pos = 0; pos < trimmed.size();) {
    if (is_control(text::decode_next(trimmed, pos), line_feed_allowed)) return FieldViolation::ControlCharacter;
  }
  return std::nullopt;
}

template <class T>
Sanitized<T> sanitize(std::vector<T> list, const std::function<bool(const T&)>& valid,
                      const std::function<const std::string&(const T&)>& unique) {
  Sanitized<T> out;
  std::unordered_set<std::string> seen;
  for (auto& entry : list) {
    // The insert must stay last: an entry refused by the earlier tests then never claims its key.
    // Of two replacements for "brb", the first with an empty written form, the second is still
    // kept.
    if (!valid(entry) || out.kept.size() >= DICTIONARY_LIST_MAX_ENTRIES || !seen.insert(unique(entry)).second) {
      ++out.rejected;
      continue;
    }
    // Moving is fine here because `seen` holds its own copy of the key.
    out.kept.push_back(std::move(entry));
  }
  return out;
}

}  // namespace

std::optional<FieldViolation> check_field(std::string_view text) {
  if (auto violation = check(text, FIELD_MAX_CHARS, false)) return violation;
  if (text::trim(text).find("${") != std::string_view::npos) return FieldViolation::Placeholder;
  return std::nullopt;
}

std::optional<FieldViolation> check_snippet_text(std::string_view text) {
  return check(text, SNIPPET_TEXT_MAX_CHARS, true);
}

Sanitized<std::string> sanitize_words(std::vector<std::string> words) {
  return sanitize<std::string>(
      std::move(words), [](const std::string& word) { return !check_field(word); },
      [](const std::string& word) -> const std::string& { return word; });
}

// Only the spoken form must be unique; two spoken forms may share one written form.
Sanitized<settings::SpokenReplacement> sanitize_replacements(std::vector<settings::SpokenReplacement> replacements) {
  return sanitize<settings::SpokenReplacement>(
      std::move(replacements),
      [](const settings::SpokenReplacement& r) { return !check_field(r.spoken) && !check_field(r.written); },
      [](const settings::SpokenReplacement& r) -> const std::string& { return r.spoken; });
}

Sanitized<settings::TextSnippet> sanitize_snippets(std::vector<settings::TextSnippet> snippets) {
  return sanitize<settings::TextSnippet>(
      std::move(snippets),
      [](const settings::TextSnippet& s) { return !check_field(s.spoken) && !check_snippet_text(s.written); },
      [](const settings::TextSnippet& s) -> const std::string& { return s.spoken; });
}

}  // namespace dictionary_rules

namespace dictionary_sync {

std::vector<settings::DictionaryKey> wire_entries(const std::vector<std::string>& words,
                                                  const std::vector<settings::SpokenReplacement>& replacements,
                                                  const std::vector<settings::TextSnippet>& snippets) {
  std::vector<settings::DictionaryKey> keys;
  keys.reserve(words.size() + replacements.size() + snippets.size());
  for (const auto& word : words) keys.push_back({"word", word});
  for (const auto& replacement : replacements) keys.push_back({"replacement", replacement.spoken});
  for (const auto& snippet : snippets) keys.push_back({"snippet", snippet.spoken});
  return keys;
}

}  // namespace dictionary_sync

}  // namespace parlavo::dictionary
