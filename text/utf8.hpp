#pragma once
// UTF-8 validity, decoding and repair. An ill-formed sequence is always taken
// as one unit, the longest start of a valid sequence or else a single byte,
// and reads as U+FFFD: decoding forwards and backwards, counting and repair
// agree on where the units are.

#include <cstddef>
#include <string>
#include <string_view>

namespace parlavo::text {

inline constexpr char32_t kReplacement = U'\uFFFD';

// True for well-formed UTF-8: no overlong forms, no surrogates, nothing past
// U+10FFFF, no truncated or stray bytes.
bool is_valid_utf8(std::string_view text);

bool is_ascii(std::string_view text);

// Decodes the character at `pos` and moves `pos` past it.
char32_t decode_next(std::string_view text, std::size_t& pos);

// Decodes the character that ends at `pos` and moves `pos` to its start.
char32_t decode_previous(std::string_view text, std::size_t& pos);

// Appends the UTF-8 form of `c`; a value that is no scalar value (a surrogate,
// past U+10FFFF) appends U+FFFD.
void append_utf8(std::string& out, char32_t c);

// The text with every ill-formed sequence replaced by U+FFFD; valid text
// comes back unchanged.
std::string to_valid_utf8(std::string_view text);

}  // namespace parlavo::text
