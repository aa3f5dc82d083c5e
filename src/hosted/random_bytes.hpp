#pragma once
// Random bytes for multipart boundaries and dictation ids: getrandom(2), or
// a seeded generator where a test needs the same bytes every run.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <vector>

namespace parlavo::hosted {

class RandomBytes {
 public:
  // Without a seed the kernel's source.
  explicit RandomBytes(std::optional<std::uint64_t> seed = std::nullopt);
  std::vector<std::uint8_t> next(std::size_t count);

 private:
  std::mutex mutex_;
  std::optional<std::mt19937_64> seeded_;
};

}  // namespace parlavo::hosted
