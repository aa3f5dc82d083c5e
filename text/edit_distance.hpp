#pragma once
// The edit distance (insertions, deletions and substitutions, each one
// step) between two sequences: of bytes where the caller compares ASCII
// keys, of code points where it compares words of any script.

#include <cstddef>
#include <string_view>

namespace parlavo::text {

// The distance when it is at most `limit`, otherwise `limit + 1`: a row
// whose every cell is past the limit ends the count, so far-off pairs cost
// little.
std::size_t bounded_edit_distance(std::string_view a, std::string_view b, std::size_t limit);
std::size_t bounded_edit_distance(std::u32string_view a, std::u32string_view b, std::size_t limit);

std::size_t edit_distance(std::string_view a, std::string_view b);
std::size_t edit_distance(std::u32string_view a, std::u32string_view b);

}  // namespace parlavo::text
