#include "pipeline/text_forms.hpp"

#include <gtest/gtest.h>

#include "pipeline/unicode.hpp"

namespace parlavo::pipeline {
namespace {

TEST(Unicode, ClassesFollowTheUnicodeProperties) {
  EXPECT_TRUE(unicode::is_white_space(U'\u00A0'));   // no-break space
  EXPECT_TRUE(unicode::is_white_space(U'\u2028'));   // line separator
  EXPECT_FALSE(unicode::is_white_space(U'\u200B'));  // zero width space is not white space
  EXPECT_TRUE(unicode::is_alphabetic(U'ß'));
  EXPECT_TRUE(unicode::is_alphabetic(U'х'));
  EXPECT_TRUE(unicode::is_numeric(U'²'));  // No
  EXPECT_TRUE(unicode::is_numeric(U'Ⅻ'));  // Nl
  EXPECT_TRUE(unicode::is_numeric(U'٣'));  // Nd
  EXPECT_FALSE(unicode::is_alphanumeric(U'-'));
  EXPECT_TRUE(unicode::is_uppercase(U'Ä'));
}

TEST(Unicode, CaseMappingIsTheFullMapping) {
  EXPECT_EQ(unicode::to_upper("straße"), "STRASSE");
  EXPECT_EQ(unicode::to_lower("ÄRGER"), "ärger");
  EXPECT_EQ(unicode::to_lower("ХМ"), "хм");
}

TEST(Unicode, SplittingTrimmingAndCounting) {
  const std::string text = "\u00A0 eins\tzwei\u2003drei \n";
  const std::vector<std::string_view> expected = {"eins", "zwei", "drei"};
  EXPECT_EQ(unicode::split_white_space(text), expected);
  EXPECT_EQ(unicode::trim(text), "eins\tzwei\u2003drei");
  EXPECT_EQ(unicode::char_count("grüße"), 5U);
  EXPECT_TRUE(unicode::split_white_space(" \t ").empty());
}

TEST(Unicode, IllFormedBytesBecomeReplacementCharacters) {
  EXPECT_EQ(unicode::make_valid("a\xFF"
                                "b\xC3"),
            "a\uFFFD"
            "b\uFFFD");
  EXPECT_EQ(unicode::make_valid("grüße"), "grüße");
  std::size_t pos = 4;
  EXPECT_EQ(unicode::previous("ab\xC3\xBC", pos), U'ü');
  EXPECT_EQ(pos, 2U);
}

struct CoreCase {
  std::string word;
  std::string core;
  std::string leading;
  std::string trailing;
  std::string key;
};

TEST(TextForms, WordCoreEdgePunctuationAndMatchKey) {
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
