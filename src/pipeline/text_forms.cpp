/*
 * Reduces words and phrases to forms that can be compared as plain strings. edge_punctuation is
 * the base: word_core strips what it finds and lowercases the rest, tokenize and normalize_phrase
 * apply word_core to each word, and within_edges puts the punctuation back around a replacement.
 * match_key is looser, as it drops punctuation inside the word as well.
 */
#include "pipeline/text_forms.hpp"

#include <algorithm>

#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace parlavo::pipeline {

namespace dictionary {

std::string word_core(std::string_view word) {
  const auto edges = text::edge_punctuation(word);
  // For a word such as "--" both edges are the whole word, and the subtraction below would wrap
  // around.
  if (edges.leading.size() == word.size()) return {};
  // "(Don't)," gives "don't".
  const auto core = word.substr(edges.leading.size(), word.size() - edges.leading.size() - edges.trailing.size());
  return parlavo::text::to_lower(core);
}

std::vector<std::string> tokenize(std::string_view text) {
  std::vector<std::string> tokens;
  for (auto word : parlavo::text::split_white_space(text)) tokens.push_back(word_core(word));
  return tokens;
}

std::string normalize_phrase(std::string_view text) {
  std::string form;
  bool first = true;
  for (auto word : parlavo::text::split_white_space(text)) {
    // The flag is needed because a core can be empty: "a - b" becomes "a", two spaces and "b", and
    // so differs from "a b".
    if (!first) form.push_back(' ');
    form += word_core(word);
    first = false;
  }
  return form;
}

}  // namespace dictionary

namespace text {

EdgePunctuation edge_punctuation(std::string_view word) {
  std::size_t start = 0;
  while (start < word.size()) {
    std::size_t after = start;
    // Decodes from a copy of the position, so `start` stays in front of the first letter or digit.
    if (parlavo::text::is_alphanumeric(parlavo::text::decode_next(word, after))) break;
    start = after;
  }
  if (start == word.size()) return {word, word};
  std::size_t end = word.size();
  // The scan ends at the latest at the letter or digit found above, so the two edges cannot
  // overlap.
  while (end > start) {
    std::size_t before = end;
    if (parlavo::text::is_alphanumeric(parlavo::text::decode_previous(word, before))) break;
    end = before;
  }
  return {word.substr(0, start), word.substr(end)};
}

std::string within_edges(std::string_view first, std::string_view middle, std::string_view last) {
  // With "(foo" first and "bar)." last, the middle "x" becomes "(x).".
  std::string piece(edge_punctuation(first).leading);
  piece += middle;
  piece += edge_punctuation(last).trailing;
  return piece;
}

// "E-Mail" and "email" share the key "email"; a word without letters or digits has an empty key.
std::string match_key(std::string_view word) {
  // ASCII, the usual custom word: its letters and digits lowered by hand,
  // as the case mapping would, without decoding (a dictionary of many
  // thousands of words is keyed at every dictation).
  if (std::ranges::all_of(word, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string key;
    key.reserve(word.size());
    for (char c : word) {
      if (c >= 'A' && c <= 'Z') {
        key.push_back(static_cast<char>(c - 'A' + 'a'));
      } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
        key.push_back(c);
      }
    }
    return key;
  }
  std::string kept;
  kept.reserve(word.size());
  std::size_t pos = 0;
  while (pos < word.size()) {
    const std::size_t at = pos;
    if (parlavo::text::is_alphanumeric(parlavo::text::decode_next(word, pos))) kept.append(word.substr(at, pos - at));
  }
  return parlavo::text::to_lower(kept);
}

bool is_sentence_mark(char32_t c) {
  switch (c) {
    case U'.':
    case U',':
    case U'!':
    case U'?':
    case U':':
    case U';':
    case U'\u2026':
      return true;
    default:
      return false;
  }
}

// Looks at the very last character only, so a closing quote or a space after the mark gives false.
// Trim the text first if it may end in white space.
bool ends_with_sentence_mark(std::string_view text) {
  if (text.empty()) return false;
  std::size_t end = text.size();
  return is_sentence_mark(parlavo::text::decode_previous(text, end));
}

}  // namespace text

}  // namespace parlavo::pipeline
