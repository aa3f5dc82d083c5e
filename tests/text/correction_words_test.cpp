// The word rules of correction learning, as tables of cases.

#include <gtest/gtest.h>

#include <string>

#include "text/correction_words.hpp"

namespace parlavo::text::correction_learning {
namespace {

TEST(CorrectionWords, TrimAndGluedPunctuation) {
  EXPECT_EQ(trim_to_word("«Hello!»"), "Hello");
  EXPECT_EQ(trim_to_word("..."), "");
  EXPECT_EQ(trim_to_word("e-mail"), "e-mail");
  // A comma or exclamation mark between letters counts as glued. A full stop counts in "end.Next",
  // where a capital follows, but "hello.world", "3.5" and "e.g." have to pass as ordinary words.
  for (const char* glued : {"end.Next", "yes,please", "wow!Zürich"}) EXPECT_TRUE(has_glued_punctuation(glued)) << glued;
  for (const char* loose : {"e.g.", "3.5", "end. Next", "hello,", "hello.world"})
    EXPECT_FALSE(has_glued_punctuation(loose)) << loose;
}

TEST(CorrectionWords, OnlyAddsPunctuation) {
  struct Case {
    const char* spoken;
    const char* written;
    bool expected;
  };
  // The spoken word has to reappear as one of the parts around the glued mark, whatever its case:
  // "world" is found in "hello.World". A mark at the very end or an empty spoken word does not
  // count.
  for (const auto& c : {Case{"hello", "hello,world", true}, Case{"world", "hello.World", true},
                        Case{"hello", "hello,", false}, Case{"hello", "hello.world", false},
                        Case{"", "a,b", false}, Case{"colour", "color", false}}) {
    EXPECT_EQ(only_adds_punctuation(c.spoken, c.written), c.expected) << c.spoken << " → " << c.written;
  }
}

TEST(CorrectionWords, PlausibleCorrections) {
  struct Case {
    const char* spoken;
    const char* written;
    bool expected;
  };
  // A short word in capitals passes whatever was spoken, but the seven letters of "ABCDEFG" need a
  // match, here one that ignores case. "stream" to "Teams" takes three edits (drop "s" and "r",
  // add "s") and is still close enough; "house" to "apple" takes four and is not.
  for (const auto& c : {Case{"anything", "GPU", true}, Case{"color", "colour", true}, Case{"stream", "Teams", true},
                        Case{"house", "apple", false}, Case{"cat", "dog", false}, Case{"abcdefg", "ABCDEFG", true},
                        Case{"xyz", "ABCDEFG", false}, Case{"", "", false}}) {
    EXPECT_EQ(is_plausible_correction(c.spoken, c.written), c.expected) << c.spoken << " → " << c.written;
  }
  EXPECT_TRUE(eq_ignore_case(" Zürich ", "ZÜRICH"));
}

TEST(CorrectionWords, LearnableWordsAndThreshold) {
  const std::string forty_one(41, 'a');
  for (const std::string& bad : {std::string("a"), forty_one, std::string("New York"), std::string("1234"),
                                 std::string("-abc"), std::string("end.Next")})
    EXPECT_FALSE(is_learnable_word(bad)) << bad;
  for (const char* good : {"Zürich", "COVID-19", " ok "}) EXPECT_TRUE(is_learnable_word(good)) << good;

  std::unordered_set<std::string> known = {"house"};
  std::unordered_set<std::string> empty;
  // No word list and an empty one both give 3. With a list, " House " is trimmed and lower-cased
  // to a known word and stays at 3, while a word the list lacks gets 2.
  EXPECT_EQ(learned_word_threshold("Parlavo", nullptr), 3u);
  EXPECT_EQ(learned_word_threshold("Parlavo", &empty), 3u);
  EXPECT_EQ(learned_word_threshold(" House ", &known), 3u);
  EXPECT_EQ(learned_word_threshold("Parlavo", &known), 2u);
}

}  // namespace
}  // namespace parlavo::text::correction_learning
