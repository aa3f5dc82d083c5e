#pragma once
// The client of the service's calls, shared by every request of the
// session, the browser sign-in, the account commands and the hosted
// clients: one pool of connections, a time limit on each whole request, no
// redirects followed, the answer collected whole.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "http/transfer.hpp"

namespace parlavo::http {

struct Limits {
  // A whole request (connect, send, head and body) not done by then fails.
  std::chrono::milliseconds request{20'000};
  std::chrono::seconds idle_pool{60};
  std::chrono::seconds keep_alive{30};
};

// Largest answer body read; a longer one is unreadable.
inline constexpr std::size_t kMaxAnswerBytes = 16 * 1024 * 1024;

struct Request {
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

struct Answer {
  long status = 0;
  std::string body;
  bool body_too_large = false;
};

struct TransportFailure {
  bool timed_out = false;
  bool cancelled = false;
};

class Client {
 public:
  explicit Client(Limits limits);

  // False when the library could not set up the shared pool.
  bool usable() const { return pool_.usable(); }
  std::expected<Answer, TransportFailure> send(const Request& request);

 private:
  Limits limits_;
  ConnectionPool pool_;
};

// The client built on first use and then shared; a failed build is tried
// again by the next request.
class ClientSlot {
 public:
  explicit ClientSlot(Limits limits) : limits_(limits) {}
  std::shared_ptr<Client> get();

 private:
  Limits limits_;
  std::mutex mutex_;
  std::shared_ptr<Client> client_;
};

}  // namespace parlavo::http
