// The correction diff: the examples of hand corrections as table rows, the
// alignment's tie rule, the locating of the edited copy and the size limits.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "delivery/correction/correction_diff.hpp"

namespace parlavo::delivery::correction_learning {
namespace {

using Extent = CorrectionExtent;

// Joins count words with single spaces and numbers each from 0: ("w", 3) gives "w0 w1 w2". The
// numbers keep the words distinct, so a long text offers the alignment no repeated words to
// confuse it. A count of 0 gives an empty string.
std::string repeat_words(const std::string& word, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += (i ? " " : "") + word + std::to_string(i);
  return out;
}

// Each row gives the dictated text, the field as first read and the field after the edit. The
// extent and the pairs are separate results: a row can be graded Words and still yield no pair, as
// with "eight." to "8." or an added comma.
TEST(CorrectionDiff, GradesTheEditAndFindsThePairs) {
  struct Case {
    const char* name;
    std::string dictated;
    std::string baseline;
    std::string now;
    Extent extent;
    std::vector<WordPair> pairs;
  };
  const std::string long_text = repeat_words("w", 401);
  // Only w0 is replaced; the other 400 words stay. An edit this small would pass as Words in a
  // short text, so the Rewrite expected for this row comes from the length alone.
  const std::string long_edited = "changed " + long_text.substr(long_text.find(' ') + 1);
  // Neighbouring rows mark the limits: two inserted words are still Words, four inserted or four
  // substituted are a Rewrite. A correction made twice gives its pair once. In the row with
  // "tomorrow." the glued full stop makes that word differ from the dictated "tomorrow", so the
  // dictation is not found in the baseline and the result is Rewrite.
  const std::vector<Case> cases = {
      {"untouched", "please send the report", "please send the report", "please send the report", Extent::None, {}},
      {"sentence appended", "please send the report.", "please send the report.",
       "please send the report. Thanks a lot.", Extent::None, {}},
      {"name corrected", "meet Jon tomorrow", "meet Jon tomorrow", "meet John tomorrow", Extent::Words,
       {{"Jon", "John"}}},
      {"digit for a number word", "see you at eight.", "see you at eight.", "see you at 8.", Extent::Words, {}},
      {"comma added", "hello world", "hello world", "hello, world", Extent::Words, {}},
      {"comma glued two words", "hello world", "hello world", "hello,world", Extent::Rewrite, {}},
      {"capitalised", "we met in paris", "we met in paris", "we met in Paris", Extent::Words, {{"paris", "Paris"}}},
      {"four substitutions", "one two three four five six", "one two three four five six",
       "one deux trois quatre cinq six", Extent::Rewrite, {}},
      {"replaced by unrelated text", "meet Jon tomorrow", "meet Jon tomorrow", "lunch is ready", Extent::Rewrite, {}},
      {"401 words edited", long_text, long_text, long_edited, Extent::Rewrite, {}},
      {"empty dictation", "  ", "anything", "something else", Extent::None, {}},
      {"dictation inside other text", "meet Jon tomorrow", "Hi Ann, meet Jon tomorrow at noon. Bye",
       "Hi Ann, meet John tomorrow at noon. Bye", Extent::Words, {{"Jon", "John"}}},
      {"punctuation glued at the dictation's end", "meet Jon tomorrow", "Hi Ann, meet Jon tomorrow. Bye",
       "Hi Ann, meet John tomorrow. Bye", Extent::Rewrite, {}},
      {"surrounding punctuation trimmed from the pair", "ask jon.", "ask jon.", "ask John.", Extent::Words,
       {{"jon", "John"}}},
      {"implausible word", "buy an apple", "buy an apple", "buy an house", Extent::Words, {}},
      {"same pair twice", "Jon and Jon", "Jon and Jon", "John and John", Extent::Words, {{"Jon", "John"}}},
      {"two words inserted", "meet Jon tomorrow", "meet Jon tomorrow", "meet Jon very early tomorrow", Extent::Words,
       {}},
      {"four words inserted", "meet Jon tomorrow", "meet Jon tomorrow", "meet Jon at nine or ten tomorrow",
       Extent::Rewrite, {}},
  };
  for (const auto& c : cases) {
    const auto result = diff(c.dictated, c.baseline, c.now);
    // The row's name goes into the message because all rows share these two checks.
    EXPECT_EQ(result.extent, c.extent) << c.name << ": " << to_text(result.extent);
    EXPECT_EQ(result.pairs, c.pairs) << c.name;
  }
}

TEST(CorrectionDiff, LocatesTheCopyThatWasEdited) {
  // The baseline holds the dictation twice; only the second copy is edited.
  const std::string dictated = "call Jon now";
  const std::string baseline = "call Jon now and call Jon now";
  const std::string now = "call Jon now and call John now";
  // Counted from 0, the second copy covers words 4 to 6 of the baseline's seven, so the range
  // starts at 4 and ends before 7. The argument order is baseline, current text, dictation.
  const auto located = locate_dictation(words_of(baseline), words_of(now), words_of(dictated));
  ASSERT_TRUE(located);
  EXPECT_EQ(*located, (LocatedDictation{4, 7, 2}));
  // The first "Jon" is unchanged, so the pair can only come from comparing the second copy.
  const auto result = diff(dictated, baseline, now);
  EXPECT_EQ(result.extent, Extent::Words);
  EXPECT_EQ(result.pairs, (std::vector<WordPair>{{"Jon", "John"}}));
}

TEST(CorrectionDiff, LocatingRefusesTooLongOrUnmatched) {
  const std::string long_text = repeat_words("w", 401);  // the words are views into it
  const auto long_words = words_of(long_text);
  // All three lists hold 401 words, one more than the longest that is accepted.
  EXPECT_FALSE(locate_dictation(long_words, long_words, long_words));
  EXPECT_FALSE(locate_dictation({}, long_words, words_of("w0 w1")));  // window of 401 words
  // The dictation is in the baseline, but the current text shares no word with it, so there is
  // nothing to locate.
  EXPECT_FALSE(locate_dictation(words_of("a b"), words_of("c d"), words_of("a b")));
  // 400 words is the largest size accepted. The strings here can be temporaries because they live
  // until the call has returned, and the result is checked only for presence.
  EXPECT_TRUE(locate_dictation(words_of(repeat_words("w", 400)), words_of(repeat_words("w", 400)),
                               words_of(repeat_words("w", 400))));
}

TEST(CorrectionDiff, AlignmentPassesOverTheSecondListFirstOnATie) {
  // x = a b, y = b a: both single-word alignments are as long; the walk
  // skips y's 'b' first and so matches the two 'a's.
  EXPECT_EQ(align_words(words_of("a b"), words_of("b a")), (std::vector<std::pair<std::size_t, std::size_t>>{{0, 1}}));
  // Unmatched words on both sides are skipped without disturbing the order: "x" at 1 in the first
  // list and "y" at 2 in the second have no partner, and "d" still pairs 3 with 3.
  EXPECT_EQ(align_words(words_of("a x c d"), words_of("a c y d")),
            (std::vector<std::pair<std::size_t, std::size_t>>{{0, 0}, {2, 1}, {3, 3}}));
  EXPECT_TRUE(align_words({}, words_of("a")).empty());
}

// Runs are counted at every start position: "a a" begins at words 0 and 1 of "a a a", which makes
// 2. An empty needle counts 0 rather than matching everywhere, a needle longer than the haystack
// counts 0, and the comparison respects case.
TEST(CorrectionDiff, CountSequenceCountsOverlappingRuns) {
  struct Case {
    const char* haystack;
    const char* needle;
    std::size_t expected;
  };
  for (const auto& c : {Case{"a a a", "a a", 2}, Case{"a b a b", "a b", 2}, Case{"a b", "", 0},
                        Case{"a", "a b", 0}, Case{"A b", "a b", 0}}) {
    EXPECT_EQ(count_sequence(words_of(c.haystack), words_of(c.needle)), c.expected)
        << c.haystack << " / " << c.needle;
  }
}

}  // namespace
}  // namespace parlavo::delivery::correction_learning
