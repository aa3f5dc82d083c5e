#pragma once

// Committing the text of speech that goes on without a pause. The audio
// heard so far is decoded again and again as it grows; a word is settled
// once two decodes in a row give it (and all before it) alike, with the
// word after it begun in the later one. And since the encoder takes the
// audio whole, the window decoded is cut back from time to time: to where
// an earlier decode's audio ended, once every word that decode heard is
// settled, the settled words after them staying in the window as its
// known opening.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/transcribe/src/vocabulary.hpp"

namespace parlavo::transcribe_engine {

// Where the words of `tokens` start: at each token whose piece begins with a
// word boundary.
std::vector<std::size_t> word_starts(std::span<const std::uint32_t> tokens, const Vocabulary& vocabulary);

// How many leading tokens two decodes of the growing audio agree on, in
// whole words: the longest common start of `earlier` and `later` cut back
// to just before a token where both begin a new word, and both go on with
// at least `words_after` words. A word near the end of a decode's audio may
// be cut short, and its punctuation is chosen with little of what follows.
std::size_t agreed_tokens(std::span<const std::uint32_t> earlier, std::span<const std::uint32_t> later,
                          const Vocabulary& vocabulary, std::size_t words_after);

// A decode of audio up to some point, as a place to cut the window at.
struct Reach {
  std::size_t audio_end = 0;           // sample where its audio ended
  std::vector<std::uint32_t> tokens;   // what it heard, from the piece's start
};

// Where a window may start a little before `reach`'s audio end: the index
// into `settled` of the first token of the last word `reach` heard (the
// audio there may hold its end, or all of it), when all the words it heard
// are settled alike (the last to its first token: its end, such as a
// comma, may differ, or the word be cut short) and at least
// `context_words` settled words from it on open the window; else nullopt.
std::optional<std::size_t> window_opening(const Reach& reach, std::span<const std::uint32_t> settled,
                                          const Vocabulary& vocabulary, std::size_t context_words);

// Where the window may be cut although no two decodes agree: behind all the
// words `reach` heard, which are then taken as settled (they are what a
// decode of the audio up to its end gave, so none of that audio is left
// without its words, as a count of words in another decode could), its last
// word opening the window (the audio's end may have cut it short). The
// index into `reach.tokens` of that word's first token; nullopt when
// `reach` does not begin with all of `settled` and go on after it, or when
// what it heard after them repeats a phrase three times in a row (the
// decoder looping, which two decodes agreeing would not let through).
std::optional<std::size_t> forced_opening(const Reach& reach, std::span<const std::uint32_t> settled, const Vocabulary& vocabulary);

}  // namespace parlavo::transcribe_engine
