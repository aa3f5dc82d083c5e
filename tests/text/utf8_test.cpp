/*
 * Checks UTF-8 decoding, validation, repair and encoding, mainly against one shared table of byte
 * strings. Two helpers walk a string from either end, and both walks have to give the same
 * characters, ill-formed parts included. The repair test re-encodes the table's decoded characters
 * as its expected text, so a new row is covered by both tests. Appending and the ASCII check have
 * small cases of their own.
 */
#include "text/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace parlavo::text {
namespace {

// The characters read forwards, the ill-formed units as U+FFFD.
std::u32string decode_forwards(std::string_view text) {
  std::u32string out;
  // The loop has no step of its own: decode_next has to move `pos` by at least one byte, even on
  // ill-formed input, or the loop would not end.
  for (std::size_t pos = 0; pos < text.size();) out.push_back(decode_next(text, pos));
  return out;
}

std::u32string decode_backwards(std::string_view text) {
  std::u32string out;
  // decode_previous moves `pos` down to the start of the character it returns; inserting at the
  // front restores the reading order.
  for (std::size_t pos = text.size(); pos > 0;) out.insert(out.begin(), decode_previous(text, pos));
  return out;
}

struct Case {
  std::string name;
  std::string bytes;
  std::u32string chars;  // as decoded, ill-formed units as U+FFFD
};

// Every ill-formed unit is the longest start of a valid sequence, or else
// one byte, and reads as one U+FFFD.
const std::vector<Case> kCases = {
    {"empty", "", U""},
    {"ascii", "plain text", U"plain text"},
    {"two to four bytes", "\u00E4\u20AC\U0001F600", U"\u00E4\u20AC\U0001F600"},
    {"bounds of each length", "\x7F\u0080\u07FF\u0800\uFFFF\U00010000\U0010FFFF",
     U"\x7F\u0080\u07FF\u0800\uFFFF\U00010000\U0010FFFF"},
    {"U+FFFD itself", "a\uFFFDb", U"a\uFFFDb"},
    {"overlong two bytes", "\xC0\xAF", U"\uFFFD\uFFFD"},
    {"overlong C1 lead", "\xC1\xBF", U"\uFFFD\uFFFD"},
    {"overlong three bytes", "\xE0\x80\xAF", U"\uFFFD\uFFFD\uFFFD"},
    {"overlong four bytes", "\xF0\x8F\xBF\xBF", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"surrogate", "a\xED\xA0\x80z", U"a\uFFFD\uFFFD\uFFFDz"},
    {"last surrogate", "\xED\xBF\xBF", U"\uFFFD\uFFFD\uFFFD"},
    {"past U+10FFFF", "\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"lead F5", "\xF5\x80\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"FE and FF", "\xFE\xFF", U"\uFFFD\uFFFD"},
    {"truncated two bytes", "a\xC3", U"a\uFFFD"},
    {"truncated three bytes", "a\xE2\x82", U"a\uFFFD"},
    {"truncated four bytes", "\xF0\x9F\x98 ok", U"\uFFFD ok"},
    {"truncated before a character", "\xE2\x82\u00E4", U"\uFFFD\u00E4"},
    {"stray continuation bytes", "\x80\xBFx", U"\uFFFD\uFFFDx"},
    {"continuation after a full character", "\u00E4\x80", U"\u00E4\uFFFD"},
};

TEST(Utf8, DecodingTakesIllFormedSequencesAsUnitsInBothDirections) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_forwards(c.bytes), c.chars);
    EXPECT_EQ(decode_backwards(c.bytes), c.chars);
    // U+FFFD among the expected characters marks ill-formed bytes, except in the one row whose
    // input really holds that character. The row is found by its name, so renaming it in the table
    // alone would make this expectation wrong.
    const bool valid = c.chars.find(kReplacement) == std::u32string::npos || c.name == "U+FFFD itself";
    EXPECT_EQ(is_valid_utf8(c.bytes), valid);
  }
}

TEST(Utf8, RepairReplacesEachIllFormedUnitAndKeepsValidText) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string expected;
    // Each U+FFFD is written as its three bytes, so the three bytes of "a\xE2\x82" are expected
    // back as four.
    for (const char32_t ch : c.chars) append_utf8(expected, ch);
    const std::string repaired = to_valid_utf8(c.bytes);
    EXPECT_EQ(repaired, expected);
    EXPECT_TRUE(is_valid_utf8(repaired));
  }
}

TEST(Utf8, AppendingWritesScalarValuesAndReplacesTheRest) {
  const struct {
    char32_t c;
    std::string bytes;
  } cases[] = {
      {U'a', "a"},
      {U'\u00E4', "\xC3\xA4"},
      {U'\u20AC', "\xE2\x82\xAC"},
      {U'\U0001F600', "\xF0\x9F\x98\x80"},
      {static_cast<char32_t>(0xD800), "\xEF\xBF\xBD"},
      {static_cast<char32_t>(0x110000), "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    // The leading "x" shows that the new bytes go behind the text already there.
    std::string out = "x";
    append_utf8(out, c.c);
    // The cast makes the value printable: C++20 deletes stream output of a char32_t.
    EXPECT_EQ(out, "x" + c.bytes) << static_cast<unsigned>(c.c);
  }
}

TEST(Utf8, AsciiIsSevenBitText) {
  EXPECT_TRUE(is_ascii(""));
  EXPECT_TRUE(is_ascii("Plain, text.\x7F"));
  EXPECT_FALSE(is_ascii("gr\u00FC\u00DF"));
  EXPECT_FALSE(is_ascii("a\x80"));
}

}  // namespace
}  // namespace parlavo::text
