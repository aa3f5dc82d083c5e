#pragma once
// The forms in which dictation text is compared: word cores, phrase forms,
// edge punctuation and correction keys. The dictionary commands use the same
// helpers, so a phrase compares the same way everywhere.

#include <string>
#include <string_view>
#include <vector>

namespace parlavo::pipeline {

namespace dictionary {

// The word without the non-letter, non-digit characters at its edges,
// lowercased; empty when it has no letter or digit. Inner punctuation stays.
std::string word_core(std::string_view word);

// The word cores of every white-space-separated word, empty cores included.
std::vector<std::string> tokenize(std::string_view text);

// The tokens joined with one space; equal forms mean the same phrase.
std::string normalize_phrase(std::string_view text);

}  // namespace dictionary

namespace text {

struct EdgePunctuation {
  std::string_view leading;
  std::string_view trailing;
};

// The runs of non-letter, non-digit characters at the start and the end of a
// word; both are the whole word when it holds no letter or digit.
EdgePunctuation edge_punctuation(std::string_view word);

// `middle` with the leading punctuation of `first` before it and the
// trailing punctuation of `last` after it: a replaced run of words keeps the
// punctuation at its edges.
std::string within_edges(std::string_view first, std::string_view middle, std::string_view last);

// The letters and digits of a word only, lowercased.
std::string match_key(std::string_view word);

// . , ! ? : ; and the ellipsis character.
bool is_sentence_mark(char32_t c);
bool ends_with_sentence_mark(std::string_view text);

}  // namespace text

}  // namespace parlavo::pipeline
