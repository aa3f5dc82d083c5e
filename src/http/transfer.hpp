#pragma once
// One request to one address on libcurl, its answer handed to a handler.
// The library never follows a redirect itself: a caller that follows them
// asks for the address, so that every hop passes its own address check.

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/response.hpp"

namespace parlavo::http {

// Connections, name lookups and TLS sessions shared by the requests that
// name the pool, from any thread.
class ConnectionPool {
 public:
  struct Settings {
    // A pooled connection idle for longer is not used again.
    std::chrono::seconds idle{60};
    // TCP keep-alive probes on a quiet connection, idle time and interval.
    std::chrono::seconds keep_alive{30};
  };

  explicit ConnectionPool(Settings settings);
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // False when the library could not set up the pool.
  bool usable() const;
  const Settings& settings() const { return settings_; }

  class Shared;
  Shared& shared() const { return *shared_; }

 private:
  Settings settings_;
  std::unique_ptr<Shared> shared_;
};

struct Transfer {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  // Sent as the request's body, as it stands; the caller's, kept until the
  // transfer ends (an upload is several megabytes: it is not copied).
  const std::string* body = nullptr;
  std::chrono::milliseconds connect_timeout{0};  // 0: the library's own
  // Longest wait for the next byte of the answer (looked at about once a
  // second); 0: no limit.
  std::chrono::milliseconds read_timeout{0};
  std::chrono::milliseconds total_timeout{0};  // 0: no limit
  // A followable redirect (301, 302, 303, 307, 308 with a Location) ends
  // the transfer with its address in place of going to the handler.
  bool hand_back_redirects = false;
  // Looked at while the transfer runs; once set, it ends the transfer.
  std::shared_ptr<const std::atomic<bool>> cancel;
  // Shares the pool's connections; none: a connection of its own.
  const ConnectionPool* pool = nullptr;
};

enum class TransferEnd {
  Completed,         // the handler had the whole answer
  StoppedByHandler,  // the handler said no more
  Cancelled,         // the cancel flag was set
  ReadStalled,       // nothing arrived within the read limit
  Redirected,        // a redirect handed back, see `location`
  NoAnswer,          // the library ended without a head
  Failed,            // the library's error, see `error_text`
};

struct TransferOutcome {
  TransferEnd end = TransferEnd::Completed;
  std::string error_text;       // Failed: the library's error text
  bool timed_out = false;       // Failed: by the library's own time limit
  std::optional<std::string> location;  // Redirected: the Location as sent
};

TransferOutcome perform(const Transfer& transfer, ResponseHandler& handler);

}  // namespace parlavo::http
