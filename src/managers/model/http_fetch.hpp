#pragma once
// One HTTP GET with its body streamed to a handler, on libcurl. Redirects are
// followed here (not by the library) so that every address the request goes
// to passes the same rule: https anywhere, plain http only to this machine
// and only when the caller allows it.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "managers/model/cancellation.hpp"

namespace parlavo::model {

struct ResponseHead {
  long status = 0;
  // Exactly as the answer stated them; absent when the answer had none.
  std::optional<std::uint64_t> content_length;
  std::optional<std::string> content_range;
};

class ResponseHandler {
 public:
  virtual ~ResponseHandler() = default;
  // The head of the answer that is not followed further. False stops the
  // transfer before the body.
  virtual bool on_head(const ResponseHead& head) = 0;
  // One piece of the body, never empty. False stops the transfer.
  virtual bool on_body(std::span<const char> piece) = 0;
};

struct FetchOptions {
  std::chrono::milliseconds connect_timeout{0};  // 0: the library's own
  // Longest wait for the next byte of the answer (looked at about once a
  // second); 0: no limit.
  std::chrono::milliseconds read_timeout{0};
  std::chrono::milliseconds total_timeout{0};  // 0: no limit
  int max_redirects = 0;                        // 0: a redirect is the answer
  bool allow_loopback_http = false;
  std::vector<std::string> headers;  // "Name: value"
  // Looked at while the transfer runs; a set token ends it as Cancelled.
  std::optional<CancellationToken> cancel;
};

enum class FetchEnd { Completed, StoppedByHandler, Cancelled };

struct FetchFailure {
  std::string message;  // the client's error text
  bool timed_out = false;
};

std::expected<FetchEnd, FetchFailure> http_get(const std::string& url, const FetchOptions& options,
                                               ResponseHandler& handler);

// Whether a request may go to `url`: https to any host, http only to a
// loopback host and only when `allow_loopback_http`.
bool address_allowed(const std::string& url, bool allow_loopback_http);

// "404 Not Found": the code and its standard reason phrase.
std::string status_text(long status);

}  // namespace parlavo::model
