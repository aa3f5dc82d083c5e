#pragma once
// Where the hosted clients count their failures (the daily usage counters
// fill it; whether counting is on is theirs to decide).

#include <atomic>
#include <cstdint>
#include <string_view>

namespace parlavo::hosted {

inline constexpr std::string_view kStreamFailed = "stream_failed";
inline constexpr std::string_view kUploadFailed = "upload_failed";

class FailureCounter {
 public:
  virtual ~FailureCounter() = default;
  // Never fails towards the caller.
  virtual void record(std::string_view event) = 0;
};

class NoFailureCounter final : public FailureCounter {
 public:
  void record(std::string_view) override {}
};

// Counts in memory; for tools and tests.
class CountingFailureCounter final : public FailureCounter {
 public:
  void record(std::string_view event) override {
    if (event == kStreamFailed) ++stream_failed;
    if (event == kUploadFailed) ++upload_failed;
  }
  std::atomic<std::uint32_t> stream_failed{0};
  std::atomic<std::uint32_t> upload_failed{0};
};

}  // namespace parlavo::hosted
