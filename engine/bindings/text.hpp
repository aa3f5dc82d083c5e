#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace parlavo::transcribe_cpp {

// Bytes as UTF-8 text, every invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// A C string from the engine as owned text; NULL reads as empty.
std::string copy_text(const char* text);
// Absent for NULL and for the empty text.
std::optional<std::string> copy_optional_text(const char* text);

bool is_valid_utf8(std::string_view bytes);

// The position of the first NUL byte, if any.
std::optional<std::size_t> nul_position(std::string_view text);

}  // namespace parlavo::transcribe_cpp
