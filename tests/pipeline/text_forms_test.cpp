/*
 * Pins the text forms that dictionary matching rests on: a lower-cased core that keeps inner
 * punctuation, the punctuation cut from either edge, and a match key that drops punctuation inside
 * the word too.
 */
#include "pipeline/text_forms.hpp"

#include <gtest/gtest.h>

namespace parlavo::pipeline {
namespace {

struct CoreCase {
  std::string word;
  std::string core;
  std::string leading;
  std::string trailing;
  std::string key;
};

TEST(TextForms, WordCoreEdgePunctuationAndMatchKey) {
  // A word of nothing but punctuation has an empty core and key, and the whole of it counts as
  // both the leading and the trailing edge.
  const std::vector<CoreCase> cases = {
      {"E-Mail,", "e-mail", "", ",", "email"},
      {"(chat", "chat", "(", "", "chat"},
      {"\"Hallo!\"", "hallo", "\"", "!\"", "hallo"},
      {"Mc-Donald's", "mc-donald's", "", "", "mcdonalds"},
      {"...", "", "...", "...", ""},
      {"Straße.", "straße", "", ".", "straße"},
      {"v2.0", "v2.0", "", "", "v20"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(dictionary::word_core(c.word), c.core);
    const auto edges = text::edge_punctuation(c.word);
    EXPECT_EQ(edges.leading, c.leading);
    EXPECT_EQ(edges.trailing, c.trailing);
    EXPECT_EQ(text::match_key(c.word), c.key);
  }
}

TEST(TextForms, TokenizeKeepsEmptyCoresAndNormalizeJoinsThem) {
  const std::vector<std::string> tokens = {"my", "", "address"};
  EXPECT_EQ(dictionary::tokenize("My - Address."), tokens);
  // The lone dash leaves an empty token, so joining with single spaces puts two between the words;
  // this phrase therefore differs from "my address".
  EXPECT_EQ(dictionary::normalize_phrase("  My - Address. "), "my  address");
  EXPECT_EQ(dictionary::normalize_phrase("My address."), dictionary::normalize_phrase("my   ADDRESS"));
  EXPECT_EQ(dictionary::normalize_phrase(" \n"), "");
}

TEST(TextForms, SentenceMarks) {
  for (std::string_view text : {"a.", "a,", "a!", "a?", "a:", "a;", "a\u2026"}) {
    EXPECT_TRUE(text::ends_with_sentence_mark(text)) << text;
  }
  EXPECT_FALSE(text::ends_with_sentence_mark("a-"));
  EXPECT_FALSE(text::ends_with_sentence_mark(""));
}

}  // namespace
}  // namespace parlavo::pipeline
