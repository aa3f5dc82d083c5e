#pragma once
// Where a request may go.

#include <optional>
#include <string>

namespace parlavo::http {

// Whether a request may go to `url`: https to any host, plain http only to
// this machine (as runtime/loopback_address.hpp decides it) and only when
// `allow_loopback_http` (test builds and tools).
bool address_allowed(const std::string& url, bool allow_loopback_http);

// `location` (absolute or relative) read against `base`; nothing when
// either cannot be read as an address.
std::optional<std::string> resolve_location(const std::string& base, const std::string& location);

}  // namespace parlavo::http
