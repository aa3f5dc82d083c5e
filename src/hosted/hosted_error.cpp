/*
 * Gives failed service calls a fixed vocabulary: kind_of_status sorts an HTTP status into a kind,
 * label names a kind, and both fall back to unreachable.
 */
#include "hosted/hosted_error.hpp"

namespace parlavo::hosted {

std::string_view label(HostedError error) {
  switch (error) {
    case HostedError::not_signed_in: return "not_signed_in";
    case HostedError::unauthorized: return "unauthorized";
    case HostedError::rate_limited: return "rate_limited";
    case HostedError::rejected: return "rejected";
    case HostedError::unreachable: return "unreachable";
    case HostedError::service_failed: return "service_failed";
    case HostedError::timed_out: return "timed_out";
    case HostedError::empty: return "empty";
    case HostedError::not_an_edit: return "not_an_edit";
    case HostedError::unusable_answer: return "unusable_answer";
    case HostedError::unsupported: return "unsupported";
    case HostedError::audio_too_long: return "audio_too_long";
    case HostedError::audio_too_short: return "audio_too_short";
    case HostedError::audio_too_large: return "audio_too_large";
  }
  // The switch has no default, so compilers can warn about a kind without a label; this line is
  // reached only by a value that matches no enumerator.
  return "unreachable";
}

HostedError kind_of_status(long status) {
  if (status == 400) return HostedError::rejected;
  if (status == 401) return HostedError::unauthorized;
  if (status == 429) return HostedError::rate_limited;
  // 503 becomes service_failed, while 404 falls through to unreachable. So would 200, which is why
  // callers test for success first.
  if (status >= 500 && status <= 599) return HostedError::service_failed;
  return HostedError::unreachable;
}

}  // namespace parlavo::hosted
