#pragma once
// The correction diff: compares the text that was pasted (D) with the field
// as it was when the dictation first showed up there (the baseline, B) and
// as it is now (N). It finds the stretch of the field that is the (possibly
// edited) dictation, aligns it word by word with D, turns single-word
// substitutions into pairs of a spoken and a written form, and grades how
// far the dictation was changed. Pure; never fails.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "settings/voice_styles.hpp"

namespace parlavo::delivery::correction_learning {

using settings::WordPair;
using Words = std::vector<std::string_view>;

enum class CorrectionExtent { None, Words, Rewrite };

// "none", "words", "rewrite": the form the log and the history store.
const char* to_text(CorrectionExtent extent);

struct CorrectionDiff {
  std::vector<WordPair> pairs;  // only with extent Words, in text order, no duplicates
  CorrectionExtent extent = CorrectionExtent::None;

  bool operator==(const CorrectionDiff&) const = default;
};

// Longest dictation, and longest stretch of field words, that is aligned.
inline constexpr std::size_t kMaxAlignedWords = 400;
// More substitutions or more other changed words than this is a rewrite.
inline constexpr std::size_t kMaxChangedWords = 3;

// The stretch of the field's words that holds the dictation.
struct LocatedDictation {
  std::size_t start = 0;
  std::size_t end = 0;  // exclusive
  std::size_t matched = 0;

  bool operator==(const LocatedDictation&) const = default;
};

// The maximal runs of non-white-space characters of `text`.
Words words_of(std::string_view text);

// How many positions of `haystack` start a run equal to `needle` word for
// word; overlapping runs count separately. 0 for an empty needle.
std::size_t count_sequence(const Words& haystack, const Words& needle);

// Matched index pairs (into x, into y) of a longest common subsequence,
// increasing in both; on a tie the walk passes over a word of y first.
std::vector<std::pair<std::size_t, std::size_t>> align_words(const Words& x, const Words& y);

// Where in `now` the dictation `dictated` stands, given the `baseline`.
std::optional<LocatedDictation> locate_dictation(const Words& baseline, const Words& now, const Words& dictated);

CorrectionDiff diff(std::string_view dictated, std::string_view baseline, std::string_view now);

}  // namespace parlavo::delivery::correction_learning
