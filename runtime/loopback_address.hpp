#pragma once
// The one rule for addresses that may be spoken to without TLS: tokens,
// recordings and downloads go in the clear only to this machine, where the
// stand-in of the service runs for development and tests.

#include <string_view>

namespace parlavo {

// Whether `url` is an http:// or ws:// address (lower-case scheme) whose
// host is a loopback literal, 127.0.0.0/8 in dotted form or [::1], with no
// user part. Host names, "localhost" among them, are refused: what they
// resolve to is the resolver's choice, not ours.
bool is_loopback_clear_text(std::string_view url);

}  // namespace parlavo
