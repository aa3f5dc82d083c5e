#pragma once
// One HTTP GET with its body streamed to a handler: the model files, their
// checksums and the release packages. Redirects are followed here (not by
// the library) so that every address the request goes to passes the same
// rule: https anywhere, plain http only to this machine and only when the
// caller allows it.

#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "http/response.hpp"

namespace parlavo::http {

struct FetchOptions {
  std::chrono::milliseconds connect_timeout{0};  // 0: the library's own
  // Longest wait for the next byte of the answer (looked at about once a
  // second); 0: no limit.
  std::chrono::milliseconds read_timeout{0};
  std::chrono::milliseconds total_timeout{0};  // 0: no limit
  int max_redirects = 0;                        // 0: a redirect is the answer
  bool allow_loopback_http = false;
  std::vector<std::string> headers;  // "Name: value"
  // Looked at while the transfer runs; a set flag ends it as Cancelled.
  std::shared_ptr<const std::atomic<bool>> cancel;
};

enum class FetchEnd { Completed, StoppedByHandler, Cancelled };

struct FetchFailure {
  std::string message;  // the client's error text
  bool timed_out = false;
};

std::expected<FetchEnd, FetchFailure> fetch(const std::string& url, const FetchOptions& options,
                                            ResponseHandler& handler);

}  // namespace parlavo::http
