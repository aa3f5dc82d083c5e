#pragma once
// Unicode character classes, case mapping, trimming, counting and splitting
// over UTF-8 text: white space is Unicode White_Space, letters are
// Alphabetic, digits are the numeric general categories, lower and upper
// case are the full mappings. Ill-formed bytes read as U+FFFD (text/utf8.hpp).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace parlavo::text {

bool is_white_space(char32_t c);
bool is_alphabetic(char32_t c);
// General category Nd, Nl or No.
bool is_numeric(char32_t c);
inline bool is_alphanumeric(char32_t c) { return is_alphabetic(c) || is_numeric(c); }
// The Uppercase property (Lu and Other_Uppercase).
bool is_uppercase(char32_t c);

// Full case mappings of the root locale (a character may map to several, as
// ß to SS). The result is valid UTF-8: ill-formed bytes come out as U+FFFD.
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);

// Equal apart from the case of the ASCII letters A-Z.
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);

// The number of characters.
std::size_t char_count(std::string_view text);

// The start of the text holding its first `count` characters (the whole text
// when it is shorter).
std::string_view prefix_chars(std::string_view text, std::size_t count);

// Without the white space at both ends, at the start, at the end.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// The maximal runs of characters that are not white space, in order.
std::vector<std::string_view> split_white_space(std::string_view text);

}  // namespace parlavo::text
