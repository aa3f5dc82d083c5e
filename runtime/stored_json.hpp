#pragma once
// Reading the JSON texts the settings keep in files.

#include <cstddef>
#include <istream>
#include <string_view>

#include "runtime/error.hpp"
#include "runtime/json.hpp"

namespace parlavo::runtime {

// The deepest nesting of arrays and objects a stored text may have. The
// settings record nests a few levels; copying and writing a parsed value
// recurse once per level, so a file nested without bound would overflow the
// stack at every start.
inline constexpr std::size_t MAX_STORED_JSON_DEPTH = 256;

// Parses a JSON text read from a file. Fails with "not valid JSON" for an
// ill-formed text and with "nested more than 256 levels deep" for a deeper
// one; neither builds a value.
Result<nlohmann::json> parse_stored_json(std::string_view text);
// The same, reading the text as it parses: an ill-formed text stops the read
// where it goes wrong.
Result<nlohmann::json> parse_stored_json(std::istream& text);

}  // namespace parlavo::runtime
