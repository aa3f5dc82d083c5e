/*
 * Gathers personal and shared custom words into one list and turns a word list into a bounded
 * engine prompt. The prompt builder cleans each word first, so its length limit counts what is
 * really sent.
 */
#include "pipeline/custom_words.hpp"

#include <unordered_set>

#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace parlavo::pipeline {

std::vector<std::string> collect_custom_words(const settings::AppSettings& settings) {
  std::vector<std::string> words = settings.custom_words;
  std::size_t total = words.size();
  for (const auto& dictionary : settings.shared_dictionaries) total += dictionary.words.size();
  std::unordered_set<std::string_view> seen;
  seen.reserve(total);
  seen.insert(words.begin(), words.end());
  // Kept apart until the end because the set holds views into the strings of words; growing that
  // vector earlier could move them and leave the views dangling.
  std::vector<std::string> shared;
  for (const auto& dictionary : settings.shared_dictionaries) {
    for (const auto& word : dictionary.words) {
      if (seen.insert(word).second) shared.push_back(word);
    }
  }
  words.insert(words.end(), shared.begin(), shared.end());
  return words;
}

std::string sanitize_prompt_word(std::string_view word) {
  const std::string valid = parlavo::text::to_valid_utf8(word);
  std::string out;
  std::size_t chars = 0;
  std::size_t pos = 0;
  char32_t before = 0;
  while (pos < valid.size() && chars < kPromptWordChars) {
    const char32_t c = parlavo::text::decode_next(valid, pos);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) continue;
    // The last kept character is compared, so a dropped control character between "$" and "{"
    // cannot hide the pair.
    if (before == U'$' && c == U'{') {
      parlavo::text::append_utf8(out, U'\u200B');
      if (++chars == kPromptWordChars) break;
    }
    parlavo::text::append_utf8(out, c);
    ++chars;
    before = c;
  }
  return out;
}

std::optional<std::string> custom_word_prompt(const std::vector<std::string>& words) {
  std::string prompt;
  std::size_t chars = 0;
  for (const auto& word : words) {
    const std::string clean = sanitize_prompt_word(word);
    if (clean.empty()) continue;
    const std::size_t added = parlavo::text::char_count(clean) + (prompt.empty() ? 0 : 2);
    // The separator is counted too: at 990 characters a 9-character word needs 11 and ends the
    // prompt, even if a shorter word follows.
    if (chars + added > kPromptChars) break;
    if (!prompt.empty()) prompt += ", ";
    prompt += clean;
    chars += added;
  }
  if (prompt.empty()) return std::nullopt;
  return prompt;
}

}  // namespace parlavo::pipeline
