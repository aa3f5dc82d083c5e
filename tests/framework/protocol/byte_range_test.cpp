/*
 * Runs a table of Range header values and file sizes through parse_range. Malformed headers and
 * other units count as no header, so the whole file is wanted, while readable ranges that select
 * no byte are unsatisfiable.
 */
#include "framework/protocol/byte_range.hpp"

#include <gtest/gtest.h>

namespace parlavo::fw {
namespace {

using Kind = RangeRequest::Kind;

struct RangeCase {
  const char* header;  // nullptr: no header
  std::uint64_t size;
  Kind kind;
  std::vector<ByteRange> ranges;
};

TEST(ByteRange, ParsesTheRangeHeader) {
  // Ends are inclusive. For 64 bytes, 5- becomes 5 to 63, and the suffix -4 starts at 64 - 4 = 60;
  // a suffix longer than the file starts at 0.
  const RangeCase cases[] = {
      {nullptr, 64, Kind::Whole, {}},
      {"bytes=0-9", 64, Kind::Partial, {{0, 9}}},
      {"bytes=5-", 64, Kind::Partial, {{5, 63}}},
      {"bytes=-4", 64, Kind::Partial, {{60, 63}}},
      {"bytes=-100", 64, Kind::Partial, {{0, 63}}},
      {"bytes=0-0, 5-6", 64, Kind::Partial, {{0, 0}, {5, 6}}},
      {"bytes=60-100", 64, Kind::Partial, {{60, 63}}},               // end clamped to the file
      {"bytes=64-70,0-1", 64, Kind::Partial, {{0, 1}}},              // the satisfiable one is kept
      {"bytes=20-10", 64, Kind::Unsatisfiable, {}},
      {"bytes=64-", 64, Kind::Unsatisfiable, {}},
      {"bytes=-0", 64, Kind::Unsatisfiable, {}},
      {"bytes=0-", 0, Kind::Unsatisfiable, {}},
      {"items=0-1", 64, Kind::Whole, {}},
      {"bytes=abc", 64, Kind::Whole, {}},
      {"bytes=0-1,x-", 64, Kind::Whole, {}},
      {"bytes=", 64, Kind::Whole, {}},
      {"bytes=18446744073709551616-", 64, Kind::Whole, {}},  // does not fit 64 bits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header ? c.header : "(none)");
    // A string_view must not be built from a null pointer, so the missing header is turned into
    // nullopt first.
    const auto header = c.header ? std::optional<std::string_view>(c.header) : std::nullopt;
    const auto parsed = parse_range(header, c.size);
    EXPECT_EQ(parsed.kind, c.kind);
    EXPECT_EQ(parsed.ranges, c.ranges);
  }
}

}  // namespace
}  // namespace parlavo::fw
