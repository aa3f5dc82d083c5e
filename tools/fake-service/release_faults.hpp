#pragma once
// Faults of the release files (model files and their checksums) that a test
// can switch on while the service runs.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace parlavo::fake_service {

// Answers a file request with a chain of redirects: the first Location is
// `base` (empty: this service) + "/hop/<hops-1>" + the asked path; each hop
// counts down until "/hop/0/..." serves the file.
struct Redirect {
  std::string base;
  int hops = 1;
  // Whether ".sha256" requests are redirected too.
  bool checksums = true;
};

struct ReleaseFaults {
  bool honour_range = true;
  bool content_length = true;
  // Body bytes sent before the answer waits until release("stall").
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

}  // namespace parlavo::fake_service
