/*
 * Replaces spoken phrases with their written forms. usable_replacements merges personal and shared
 * entries and splits each spoken side into tokens; apply_replacements then walks the body once,
 * from left to right, looking up windows of words in a map of phrases. Text that was written in is
 * not searched again.
 */
#include <algorithm>
#include <unordered_map>

#include "pipeline/cleanup_steps.hpp"
#include "pipeline/text_forms.hpp"
#include "text/unicode.hpp"

namespace parlavo::pipeline::cleanup {
std::vector<Replacement> usable_replacements(const settings::AppSettings& settings) {
  const auto merged = merge_shared_entries(
      settings.dictionary_replacements, settings.shared_dictionaries,
      [](const settings::SharedDictionary& shared) -> const auto& { return shared.replacements; });
  std::vector<Replacement> usable;
  for (const auto& entry : merged) {
    const auto spoken = parlavo::text::trim(entry.spoken);
    const auto written = parlavo::text::trim(entry.written);
    if (spoken.empty() || written.empty()) continue;
    auto tokens = dictionary::tokenize(spoken);
    // An entry such as "foo - bar" is skipped, because its dash yields an empty token.
    if (std::ranges::any_of(tokens, [](const std::string& token) { return token.empty(); })) continue;
    usable.push_back({std::move(tokens), std::string(written)});
  }
  return usable;
}

std::string apply_replacements(std::string body, const std::vector<Replacement>& replacements) {
  if (replacements.empty()) return body;

  // Tokens never hold white space, so a window's tokens joined with spaces
  // identify it; the first entry in list order owns each phrase.
  std::unordered_map<std::string, const Replacement*> by_phrase;
  std::size_t longest = 0;
  for (const auto& entry : replacements) {
    std::string phrase;
    for (const auto& token : entry.tokens) phrase += (phrase.empty() ? "" : " ") + token;
    // try_emplace leaves a phrase that is already present alone. The map points into
    // `replacements`, so that vector must not change while the map is in use.
    by_phrase.try_emplace(std::move(phrase), &entry);
    longest = std::max(longest, entry.tokens.size());
  }

  const BodyWords words(body, dictionary::word_core);
  std::vector<std::string> pieces;
  std::size_t i = 0;
  while (i < words.words.size()) {
    const Replacement* match = nullptr;
    std::size_t size = std::min(words.words.size() - i, longest);
    // The longest window goes first, so "new york city" wins over "new york" when both are
    // entries.
    for (; size >= 1; --size) {
      // Punctuation inside the window, as in "new, york", rules out this size, but shorter windows
      // are still tried.
      if (!words.joinable(i, i + size)) continue;
      const auto found = by_phrase.find(words.joined(i, i + size));
      if (found != by_phrase.end()) {
        match = found->second;
        break;
      }
    }
    if (match == nullptr) {
      pieces.emplace_back(words.words[i]);
      ++i;
      continue;
    }
    // Outer punctuation survives: "(New York)," with the written form "NYC" becomes "(NYC),".
    pieces.push_back(text::within_edges(words.words[i], match->written, words.words[i + size - 1]));
    i += size;
  }
  // Once there are any entries, the words are rejoined with single spaces, even if nothing
  // matched.
  return join_words(pieces);
}

}  // namespace parlavo::pipeline::cleanup
