#pragma once
// A loopback HTTP server that publishes release files from a folder:
// "<prefix>/models/<file>" and the "<file>.sha256" beside it. Faults can be
// switched on while it runs, so download clients can be tested against a
// real socket. Serves 127.0.0.1 only.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "runtime/error.hpp"

namespace parlavo::release_server {

// Answers a file request with a chain of redirects: the first Location is
// `base` (empty: this server) + "/hop/<hops-1>" + the asked path; each hop
// counts down until "/hop/0/..." serves the file.
struct Redirect {
  std::string base;
  int hops = 1;
  // Whether ".sha256" requests are redirected too.
  bool checksums = true;
};

struct Faults {
  bool honour_range = true;
  bool content_length = true;
  // Body bytes sent before the answer waits until release_stall() or stop().
  std::optional<std::uint64_t> stall_after{};
  // Body bytes sent before the connection is closed mid-answer.
  std::optional<std::uint64_t> drop_after{};
  // ".sha256" answers carry the checksum of other content.
  bool wrong_checksum = false;
  // ".sha256" answers carry exactly this text.
  std::optional<std::string> checksum_text{};
  std::optional<Redirect> redirect{};
  // A ranged answer starts this many bytes after the asked offset (and says
  // so in Content-Range).
  std::uint64_t range_shift = 0;
  std::chrono::milliseconds piece_delay{0};
  std::size_t piece_size = 16384;
};

struct RequestRecord {
  std::string method;
  std::string target;
  std::optional<std::string> range;
};

class ReleaseServer {
 public:
  struct Config {
    std::filesystem::path files_dir;
    std::uint16_t port = 0;  // 0: any free port
    std::string prefix;      // e.g. "/releases"
    Faults faults;
  };

  static Result<std::unique_ptr<ReleaseServer>> start(Config config);
  ~ReleaseServer();
  ReleaseServer(const ReleaseServer&) = delete;
  ReleaseServer& operator=(const ReleaseServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by the prefix: the release base.
  std::string base_url() const;

  void set_faults(Faults faults);
  Faults faults() const;

  // Lets every stalled answer go on.
  void release_stall();
  // Waits until an answer has stalled; false when none did in time.
  bool wait_for_stall(std::chrono::milliseconds timeout);

  std::vector<RequestRecord> requests() const;

  // Closes the listener and every open connection and joins their threads.
  void stop();

 private:
  class Impl;
  explicit ReleaseServer(std::unique_ptr<Impl> impl, std::uint16_t port);

  std::unique_ptr<Impl> impl_;
  std::uint16_t port_;
};

}  // namespace parlavo::release_server
