#include <gtest/gtest.h>

#include <string>

#include "text/edit_distance.hpp"

namespace parlavo::text {
namespace {

TEST(EditDistance, CountsEveryEditAndStopsPastTheLimit) {
  EXPECT_EQ(edit_distance("kitten", "sitting"), 3U);
  EXPECT_EQ(edit_distance("", "abc"), 3U);
  EXPECT_EQ(edit_distance("flaw", "lawn"), 2U);
  EXPECT_EQ(edit_distance("same", "same"), 0U);
  // Bytes for keys, code points for words: "ü" is two bytes, one letter.
  EXPECT_EQ(edit_distance("müller", "muller"), 2U);
  EXPECT_EQ(edit_distance(U"müller", U"muller"), 1U);
  EXPECT_EQ(bounded_edit_distance("kitten", "sitting", 3), 3U);
  EXPECT_EQ(bounded_edit_distance("kitten", "sitting", 2), 3U);
  EXPECT_EQ(bounded_edit_distance("a", "abcdef", 2), 3U);
  // Past the rows kept on the stack.
  const std::string long_a(300, 'a');
  EXPECT_EQ(edit_distance(long_a, long_a + "b"), 1U);
}

}  // namespace
}  // namespace parlavo::text
