/*
 * Compares token sequences from repeated decodes to decide which words are settled and where the
 * decoded window may be cut. The work is done on indices of tokens that begin a word, recognised
 * by their vocabulary piece. One function compares two decodes, one checks an earlier decode
 * against the settled tokens, and one accepts a single decode unless it loops. No state is kept; 0
 * or nullopt means that no place was found.
 */
#include "engine/transcribe/src/agreement.hpp"

#include <algorithm>
#include <string_view>

namespace parlavo::transcribe_engine {
namespace {

// The longest phrase a decoder looping on it is caught repeating.
constexpr std::size_t kLoopWords = 8;

bool begins_word(std::uint32_t token, const Vocabulary& vocabulary) {
  constexpr std::string_view kBoundary = "\u2581";
  return vocabulary.piece(token).starts_with(kBoundary);
}

}  // namespace

std::vector<std::size_t> word_starts(std::span<const std::uint32_t> tokens, const Vocabulary& vocabulary) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < tokens.size(); ++i)
    if (begins_word(tokens[i], vocabulary)) out.push_back(i);
  return out;
}

std::size_t agreed_tokens(std::span<const std::uint32_t> earlier, std::span<const std::uint32_t> later,
                          const Vocabulary& vocabulary, std::size_t words_after) {
  // The four-iterator form stops at the shorter sequence, so either may be empty.
  const auto common =
      static_cast<std::size_t>(std::mismatch(earlier.begin(), earlier.end(), later.begin(), later.end()).first - earlier.begin());
  const auto words_from = [&](std::span<const std::uint32_t> tokens, std::size_t q) {
    return static_cast<std::size_t>(std::count_if(tokens.begin() + static_cast<std::ptrdiff_t>(q), tokens.end(),
                                                  [&](std::uint32_t token) { return begins_word(token, vocabulary); }));
  };
  // With one token per word, "a b c" and "a b c d" share 3 tokens. For words_after = 1, q = 3
  // fails because the earlier decode has ended; q = 2 passes, so "c" stays open.
  for (std::size_t q = common; q > 0; --q) {
    if (q < later.size() && begins_word(later[q], vocabulary) && q < earlier.size() && begins_word(earlier[q], vocabulary) &&
        words_from(later, q) >= words_after && words_from(earlier, q) >= words_after)
      return q;
  }
  return 0;
}

std::optional<std::size_t> window_opening(const Reach& reach, std::span<const std::uint32_t> settled,
                                          const Vocabulary& vocabulary, std::size_t context_words) {
  const auto heard = word_starts(reach.tokens, vocabulary);
  const auto words = word_starts(settled, vocabulary);
  // Written as a sum because the unsigned difference could wrap. With 5 words heard and 7 settled,
  // 3 are left from the fifth on.
  if (heard.empty() || words.size() + 1 < heard.size() + context_words) return std::nullopt;
  // Every word but the last exactly alike, from the same token on.
  const std::size_t last = heard.back();
  if (last >= settled.size() || words[heard.size() - 1] != last) return std::nullopt;
  if (!std::equal(reach.tokens.begin(), reach.tokens.begin() + static_cast<std::ptrdiff_t>(last) + 1, settled.begin()))
    return std::nullopt;
  return last;
}

std::optional<std::size_t> forced_opening(const Reach& reach, std::span<const std::uint32_t> settled, const Vocabulary& vocabulary) {
  if (reach.tokens.size() <= settled.size() || !std::equal(settled.begin(), settled.end(), reach.tokens.begin())) return std::nullopt;
  const auto words = word_starts(reach.tokens, vocabulary);
  if (words.empty()) return std::nullopt;
  // A decoder looping on a phrase ("the most important thing is that the
  // most important thing is that ...") heard nothing that was said.
  const auto first_new = static_cast<std::size_t>(std::lower_bound(words.begin(), words.end(), settled.size()) - words.begin());
  // One past the last word maps to the end of the tokens, which closes the last word.
  const auto token_at = [&](std::size_t word) { return word < words.size() ? words[word] : reach.tokens.size(); };
  const auto same = [&](std::size_t a, std::size_t b, std::size_t length) {
    return std::equal(reach.tokens.begin() + static_cast<std::ptrdiff_t>(token_at(a)),
                      reach.tokens.begin() + static_cast<std::ptrdiff_t>(token_at(a + length)),
                      reach.tokens.begin() + static_cast<std::ptrdiff_t>(token_at(b)),
                      reach.tokens.begin() + static_cast<std::ptrdiff_t>(token_at(b + length)));
  };
  // Starts one word early, since a loop may begin with the last settled word. With first_new = 5,
  // 11 words and length 2, `at` takes 4 and 5.
  for (std::size_t length = 1; length <= kLoopWords; ++length)
    for (std::size_t at = first_new > 0 ? first_new - 1 : 0; at + 3 * length <= words.size(); ++at)
      if (same(at, at + length, length) && same(at, at + 2 * length, length)) return std::nullopt;
  return words.back();
}

}  // namespace parlavo::transcribe_engine
