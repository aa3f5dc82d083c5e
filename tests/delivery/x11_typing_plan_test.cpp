// Typing on an X keyboard, planned without a display: the keysyms a text
// becomes, and where the keymap has to change while it is typed.

#include "platform/x11/typing_plan.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace parlavo::platform::x11 {
namespace {

using namespace std::string_literals;

TEST(TextKeysyms, EachCharacterBecomesItsKeysym) {
  struct Case {
    std::string text;
    std::vector<KeySymbol> keysyms;
  };
  const std::vector<Case> cases{
      {"aZ 1", {'a', 'Z', ' ', '1'}},
      {"Grüße", {'G', 'r', 0xfc, 0xdf, 'e'}},        // Latin-1 keysyms are the code points
      {"– ✓ 日", {0x01002013, ' ', 0x01002713, ' ', 0x010065e5}},
      {"😀", {0x0101f600}},                            // beyond 16 bits: one keysym, not two halves
      {"a\nb\tc", {'a', 0xff0d, 'b', 0xff09, 'c'}},
      {"a\r\nb\rc", {'a', 0xff0d, 'b', 0xff0d, 'c'}},  // a CR LF pair is one Return
      {"a\x07\x7f""b", {'a', 'b'}},                    // other control characters type nothing
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto keysyms = text_keysyms(c.text);
    ASSERT_TRUE(keysyms) << keysyms.error().message;
    EXPECT_EQ(*keysyms, c.keysyms);
  }
}

TEST(TextKeysyms, ANulOrBrokenUtf8FailsTheWholeText) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases{
      {"ab\0cd"s, "the text contained a null byte"},
      {"\0"s, "the text contained a null byte"},
      {"ab\xc3", "the text is not valid UTF-8"},          // cut short
      {"\xc0\xaf", "the text is not valid UTF-8"},        // overlong '/'
      {"\xed\xa0\x80", "the text is not valid UTF-8"},    // a surrogate
      {"a\x80z", "the text is not valid UTF-8"},          // a lone continuation byte
  };
  for (const auto& c : cases) {
    auto keysyms = text_keysyms(c.text);
    ASSERT_FALSE(keysyms);
    EXPECT_EQ(keysyms.error().message, c.error);
  }
}

TEST(PlanTyping, MissingKeysymsShareSpareKeycodesChunkByChunk) {
  // 'a'..'z' are on the keyboard; every other keysym needs a spare keycode.
  const auto on_keyboard = [](KeySymbol s) { return s >= 'a' && s <= 'z'; };
  struct Case {
    std::string name;
    std::vector<KeySymbol> keysyms;
    std::size_t spare;
    std::vector<TypingChunk> chunks;
  };
  const std::vector<Case> cases{
      {"all on the keyboard: one chunk, no keymap change", {'a', 'b'}, 2, {{0, 2, {}}}},
      {"a repeated keysym borrows one keycode", {'X', 'a', 'X', 'Y'}, 2, {{0, 4, {'X', 'Y'}}}},
      {"a third keysym starts a new chunk", {'X', 'Y', 'a', 'Z', 'X'}, 2, {{0, 3, {'X', 'Y'}}, {3, 5, {'Z', 'X'}}}},
      {"one spare keycode: a chunk per change of character", {'X', 'X', 'Y', 'a', 'X'}, 1,
       {{0, 2, {'X'}}, {2, 4, {'Y'}}, {4, 5, {'X'}}}},
      {"nothing to type", {}, 2, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto plan = plan_typing(c.keysyms, on_keyboard, c.spare);
    ASSERT_TRUE(plan) << plan.error().message;
    ASSERT_EQ(plan->size(), c.chunks.size());
    for (std::size_t i = 0; i < c.chunks.size(); ++i) {
      EXPECT_EQ((*plan)[i].begin, c.chunks[i].begin) << i;
      EXPECT_EQ((*plan)[i].end, c.chunks[i].end) << i;
      EXPECT_EQ((*plan)[i].remapped, c.chunks[i].remapped) << i;
    }
  }
}

TEST(PlanTyping, AMissingKeysymWithoutASpareKeycodeFails) {
  const auto on_keyboard = [](KeySymbol s) { return s == 'a'; };
  EXPECT_TRUE(plan_typing(std::vector<KeySymbol>{'a'}, on_keyboard, 0));
  EXPECT_FALSE(plan_typing(std::vector<KeySymbol>{'a', 'X'}, on_keyboard, 0));
}

}  // namespace
}  // namespace parlavo::platform::x11
