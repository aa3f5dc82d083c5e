#pragma once
// The "Range" request header of a file answer.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace parlavo::fw {

struct ByteRange {
  std::uint64_t first = 0, last = 0;  // inclusive
  bool operator==(const ByteRange&) const = default;
};

struct RangeRequest {
  enum class Kind { Whole, Partial, Unsatisfiable };
  Kind kind = Kind::Whole;
  std::vector<ByteRange> ranges;  // the satisfiable ones, in request order, ends clamped to the file
};

// No header, another unit or a malformed header: the whole file. A range
// starting at or past the end, a first position after the last, or a suffix of
// zero bytes cannot be satisfied; the answer is 416 only when none of the
// ranges can.
RangeRequest parse_range(std::optional<std::string_view> header, std::uint64_t size);

}  // namespace parlavo::fw
