#pragma once
// The account module's own HTTP client on libcurl, shared by every request
// of the session, the browser sign-in and the account commands: one pool of
// connections, a time limit on each whole request, no redirects followed.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace parlavo::account {

struct HttpLimits {
  // A whole request (connect, send, head and body) not done by then fails.
  std::chrono::milliseconds request{20'000};
  std::chrono::seconds idle_pool{60};
  std::chrono::seconds keep_alive{30};
};

// Largest answer body read; a longer one is unreadable.
inline constexpr std::size_t kMaxAnswerBytes = 16 * 1024 * 1024;

struct HttpRequest {
  std::string method;  // "GET", "POST", "DELETE"
  std::string url;
  // "Name: value". A bearer token goes in `bearer`, never here, so it is
  // kept out of any trace.
  std::vector<std::string> headers;
  std::optional<std::string> bearer;
  std::optional<std::string> json_body;
  // Any other body, sent with `content_type` (a multipart form, say).
  std::optional<std::string> body{};
  std::string content_type{};
  // In place of the client's whole-request limit.
  std::optional<std::chrono::milliseconds> timeout{};
  // Set by the caller to end the request early (a deadline passed).
  std::shared_ptr<const std::atomic<bool>> cancel{};
};

struct HttpAnswer {
  long status = 0;
  std::string body;
  bool body_too_large = false;
};

struct TransportFailure {
  bool timed_out = false;
  bool cancelled = false;
};

class AccountHttpClient {
 public:
  explicit AccountHttpClient(HttpLimits limits);
  ~AccountHttpClient();
  AccountHttpClient(const AccountHttpClient&) = delete;
  AccountHttpClient& operator=(const AccountHttpClient&) = delete;

  // False when the library could not set up the shared pool.
  bool usable() const;
  std::expected<HttpAnswer, TransportFailure> send(const HttpRequest& request);

  class Shared;

 private:
  HttpLimits limits_;
  std::unique_ptr<Shared> shared_;
};

// The client built on first use and then shared; a failed build is tried
// again by the next request.
class HttpClientSlot {
 public:
  explicit HttpClientSlot(HttpLimits limits) : limits_(limits) {}
  std::shared_ptr<AccountHttpClient> get();

 private:
  HttpLimits limits_;
  std::mutex mutex_;
  std::shared_ptr<AccountHttpClient> client_;
};

// Whether requests may go to this base address: https anywhere; plain http
// only to 127.0.0.1 and only when `allow_loopback_http` (test builds).
bool base_allowed(const std::string& base, bool allow_loopback_http);

}  // namespace parlavo::account
