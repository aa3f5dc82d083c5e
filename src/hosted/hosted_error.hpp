#pragma once
// The kinds of a failed call to the maker's service, with the lower-case
// labels that log lines print and the front end translates.

#include <string_view>

namespace parlavo::hosted {

enum class HostedError {
  not_signed_in,
  unauthorized,
  rate_limited,
  rejected,
  unreachable,
  service_failed,
  timed_out,
  empty,
  not_an_edit,
  unusable_answer,
  unsupported,
  audio_too_long,
  audio_too_short,
  audio_too_large,
};

std::string_view label(HostedError error);

// The kind of a status outside 200 to 299 by the common table: 400
// rejected, 401 unauthorized, 429 rate_limited, 5xx service_failed, any
// other unreachable.
HostedError kind_of_status(long status);

}  // namespace parlavo::hosted
