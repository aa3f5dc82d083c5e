/*
 * Checks the character classes, case mapping, trimming, splitting and counting of UTF-8 text,
 * mostly as tables of input and expected output. The class tests take single code points, the
 * others whole strings, some with ill-formed bytes. Case mapping turns such bytes into U+FFFD,
 * while trimming, splitting and prefixes hand back the original bytes. The cases share no state
 * and need no order.
 */
#include "text/unicode.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace parlavo::text {
namespace {

TEST(Unicode, ClassesFollowTheUnicodeProperties) {
  EXPECT_TRUE(is_white_space(U'\u00A0'));   // no-break space
  EXPECT_TRUE(is_white_space(U'\u2028'));   // line separator
  EXPECT_TRUE(is_white_space(U'\u0085'));   // next line
  EXPECT_TRUE(is_white_space(U'\u3000'));   // ideographic space
  EXPECT_FALSE(is_white_space(U'\u200B'));  // zero width space is not white space
  EXPECT_FALSE(is_white_space(U'\uFEFF'));  // nor is the byte order mark
  EXPECT_TRUE(is_alphabetic(U'ß'));
  EXPECT_TRUE(is_alphabetic(U'х'));
  EXPECT_FALSE(is_alphabetic(U'\uFFFD'));
  EXPECT_TRUE(is_numeric(U'²'));  // No
  EXPECT_TRUE(is_numeric(U'Ⅻ'));  // Nl
  EXPECT_TRUE(is_numeric(U'٣'));  // Nd
  EXPECT_FALSE(is_alphanumeric(U'-'));
  EXPECT_TRUE(is_uppercase(U'Ä'));
  EXPECT_TRUE(is_uppercase(U'Ⓐ'));  // Other_Uppercase
  EXPECT_FALSE(is_uppercase(U'ß'));
}

TEST(Unicode, CaseMappingIsTheFullMapping) {
  // One character may become two: "ß" gives "SS" in upper case, and "İ" gives "i" plus U+0307 in
  // lower case. The input with \xFF is split before "C" because the compiler would otherwise read
  // the "C" as a further digit of the escape.
  const struct {
    std::string text;
    std::string lower;
    std::string upper;
  } cases[] = {
      {"Plain ASCII 42", "plain ascii 42", "PLAIN ASCII 42"},
      {"straße", "straße", "STRASSE"},
      {"ÄRGER", "ärger", "ÄRGER"},
      {"ХМ", "хм", "ХМ"},
      {"İ", "i\u0307", "İ"},  // the root locale, not the Turkish one
      {"ab\xFF" "C\xE2\x82", "ab\uFFFD" "c\uFFFD", "AB\uFFFD" "C\uFFFD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_lower(c.text), c.lower) << c.text;
    EXPECT_EQ(to_upper(c.text), c.upper) << c.text;
  }
}

TEST(Unicode, AsciiCaseIsIgnoredOnlyForAsciiLetters) {
  EXPECT_TRUE(equals_ignore_ascii_case("Default", "dEFAULT"));
  EXPECT_TRUE(equals_ignore_ascii_case("", ""));
  EXPECT_FALSE(equals_ignore_ascii_case("default", "defaults"));
  // In UTF-8 these letters are C3 84 and C3 A4, so their last bytes differ by 32 just as "A" and
  // "a" do; bytes above 0x7F must not be folded.
  EXPECT_FALSE(equals_ignore_ascii_case("Ärger", "ärger"));
  // Setting bit 0x20 on both bytes without first checking for a letter would make 0x40 equal to
  // 0x60.
  EXPECT_FALSE(equals_ignore_ascii_case("@", "`"));  // next to the letters, 32 apart
}

TEST(Unicode, TrimmingTakesUnicodeWhiteSpaceAndStopsAtAnythingElse) {
  const struct {
    std::string text;
    std::string trimmed;
    std::string start;
    std::string end;
  } cases[] = {
      {"", "", "", ""},
      {" \t\n", "", "", ""},
      {"\u00A0 eins\tzwei\u2003drei \n", "eins\tzwei\u2003drei", "eins\tzwei\u2003drei \n",
       "\u00A0 eins\tzwei\u2003drei"},
      {"\u3000\u0085x\u2029", "x", "x\u2029", "\u3000\u0085x"},
      {"\u200Bx\u200B", "\u200Bx\u200B", "\u200Bx\u200B", "\u200Bx\u200B"},
      // An ill-formed sequence is no white space, whatever follows it.
      {" \xC2 x \xE2\x80 ", "\xC2 x \xE2\x80", "\xC2 x \xE2\x80 ", " \xC2 x \xE2\x80"},
      {"\x85 ", "\x85", "\x85 ", "\x85"},  // a lone byte of U+0085's encoding
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim(c.text), c.trimmed) << c.text;
    EXPECT_EQ(trim_start(c.text), c.start) << c.text;
    EXPECT_EQ(trim_end(c.text), c.end) << c.text;
  }
}

TEST(Unicode, SplittingAtWhiteSpaceRuns) {
  const struct {
    std::string text;
    // The expected views point into string literals, the results into `text`; views compare by
    // content, so the different addresses do not matter.
    std::vector<std::string_view> words;
  } cases[] = {
      {"", {}},
      {" \t ", {}},
      {"\u00A0 eins\tzwei\u2003drei \n", {"eins", "zwei", "drei"}},
      {"a\u200Bb c", {"a\u200Bb", "c"}},
      {"x\xFF y", {"x\xFF", "y"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_white_space(c.text), c.words) << c.text;
}

TEST(Unicode, CountingAndPrefixesGoByCharacters) {
  const struct {
    std::string text;
    std::size_t count;
    // Bytes taken by the first two characters, or by all of them if there are fewer. The emoji and
    // the euro sign take 4 + 3 = 7; in the ill-formed row E2 82 is the first character and FF the
    // second, which makes 3.
    std::size_t prefix_of_two;  // bytes
  } cases[] = {
      {"", 0, 0},
      {"a", 1, 1},
      {"grüße", 5, 2},
      {"\U0001F600\u20AC\u00E4", 3, 7},
      {"\xE2\x82\xFF" "a", 3, 3},  // a truncated sequence is one character, a stray byte another
  };
  for (const auto& c : cases) {
    EXPECT_EQ(char_count(c.text), c.count) << c.text;
    EXPECT_EQ(prefix_chars(c.text, 2), c.text.substr(0, c.prefix_of_two)) << c.text;
  }
  EXPECT_EQ(prefix_chars("grüße", 0), "");
  EXPECT_EQ(prefix_chars("grüße", 99), "grüße");
}

}  // namespace
}  // namespace parlavo::text
