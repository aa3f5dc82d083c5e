#pragma once
// Byte codings the fake service needs for its journal and its answers.

#include <optional>
#include <string>
#include <string_view>

namespace parlavo::fake_service {

// Standard Base64 with "=" padding.
std::string base64_encode(std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text);

// application/x-www-form-urlencoded: letters, digits and "*-._" stay, a space
// becomes "+", every other byte is percent-encoded.
std::string form_encode(std::string_view text);
// Percent-decoding with "+" as a space; nullopt on a broken escape.
std::optional<std::string> form_decode(std::string_view text);
// The first value of `name` in a query string, decoded.
std::optional<std::string> query_value(std::string_view query, std::string_view name);

}  // namespace parlavo::fake_service
