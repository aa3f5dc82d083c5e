#pragma once
// Small text helpers the settings need: UTF-8 checks, Unicode white-space
// trimming and counting by Unicode scalar values.

#include <cstddef>
#include <string>
#include <string_view>

namespace parlavo::settings {

bool is_valid_utf8(std::string_view text);

// Removes Unicode White_Space from both ends. The text must be valid UTF-8;
// an invalid sequence stops the trimming at that point.
std::string_view trim_unicode_whitespace(std::string_view text);

// Number of Unicode scalar values of valid UTF-8 text.
std::size_t count_scalar_values(std::string_view text);

// The prefix holding the first `count` scalar values (the whole text when it
// is shorter).
std::string_view prefix_scalar_values(std::string_view text, std::size_t count);

bool equals_ignore_ascii_case(std::string_view a, std::string_view b);

// Invalid UTF-8 sequences replaced by U+FFFD; valid text is returned as is.
std::string to_valid_utf8(std::string_view text);

}  // namespace parlavo::settings
