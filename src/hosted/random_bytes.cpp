/*
 * Gives back byte vectors drawn one low byte per step from a mutex-guarded seeded generator, or
 * else from getrandom(2), called again for the remainder after a short read.
 */
#include "hosted/random_bytes.hpp"

#include <sys/random.h>

#include <cerrno>

namespace parlavo::hosted {

RandomBytes::RandomBytes(std::optional<std::uint64_t> seed) {
  if (seed) seeded_.emplace(*seed);
}

std::vector<std::uint8_t> RandomBytes::next(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  if (seeded_) {
    std::lock_guard lock(mutex_);
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>((*seeded_)() & 0xFF);
    return bytes;
  }
  std::size_t filled = 0;
  while (filled < count) {
    ssize_t got = ::getrandom(bytes.data() + filled, count - filled, 0);
    if (got < 0) {
      // A signal cut the call short with nothing written, so the same range is asked for again.
      if (errno == EINTR) continue;
      break;
    }
    filled += static_cast<std::size_t>(got);
  }
  return bytes;
}

}  // namespace parlavo::hosted
