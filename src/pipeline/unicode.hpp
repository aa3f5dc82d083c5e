#pragma once
// Unicode character classes and case mapping over UTF-8 text, the vocabulary
// every text rule of the dictation pipeline is written in: white space is
// Unicode White_Space, letters are Alphabetic, digits are the numeric general
// categories, lower/upper case are the full mappings.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace parlavo::pipeline::unicode {

inline constexpr char32_t kReplacement = U'\uFFFD';

// Decodes the code point at `pos` and moves `pos` past it. An ill-formed
// sequence reads as U+FFFD and is skipped as a unit.
char32_t next(std::string_view text, std::size_t& pos);

// Decodes the code point that ends at `pos` and moves `pos` to its start.
char32_t previous(std::string_view text, std::size_t& pos);

void append(std::string& out, char32_t c);

bool is_white_space(char32_t c);
bool is_alphabetic(char32_t c);
// General category Nd, Nl or No.
bool is_numeric(char32_t c);
inline bool is_alphanumeric(char32_t c) { return is_alphabetic(c) || is_numeric(c); }
// The Uppercase property (Lu and Other_Uppercase).
bool is_uppercase(char32_t c);

// Full case mappings (a character may map to several, as ß to SS).
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);

// Number of code points.
std::size_t char_count(std::string_view text);

std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// The maximal runs of non-white-space characters, in order.
std::vector<std::string_view> split_white_space(std::string_view text);

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string make_valid(std::string_view text);

bool is_ascii(std::string_view text);

}  // namespace parlavo::pipeline::unicode
