#pragma once
// The one reader of the service's JSON answers: a single document with
// white space around it and nothing else, no member name given twice in any
// object, at most 16 MiB. Integers are told from numbers with a fraction or
// an exponent (1500.0 is no integer).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "runtime/json.hpp"

namespace parlavo::hosted {

inline constexpr std::size_t kMaxJsonAnswerBytes = 16 * 1024 * 1024;

std::optional<nlohmann::json> parse_strict(std::string_view text);

// A non-negative integer that fits in 64 bits, written without a fraction
// or an exponent; nothing for every other value.
std::optional<std::uint64_t> as_unsigned(const nlohmann::json& value);

// The member's string: nothing when absent or null; false in `ok` when it
// holds anything but a string.
struct OptionalString {
  bool ok = true;
  std::optional<std::string> value;
};
OptionalString optional_string(const nlohmann::json& object, std::string_view key);

}  // namespace parlavo::hosted
