#pragma once
// Percent-decoding of request paths, done exactly once per request.

#include <optional>
#include <string>
#include <string_view>

namespace parlavo::fw {

// "%XX" sequences turned into their bytes. A "%" not followed by two hex
// digits is kept as it stands (page requests) ...
std::string percent_decode_lenient(std::string_view text);

// ... or refused (file paths, where a malformed address must not name a file).
std::optional<std::string> percent_decode_strict(std::string_view text);

// The text before the first "?" or "#": the path without query and fragment.
std::string_view strip_query_and_fragment(std::string_view path);

}  // namespace parlavo::fw
