/*
 * Collects eight bytes from the kernel's random source and returns them as one number, or an error
 * if the source fails.
 */
#include "framework/protocol/nonce.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace parlavo::fw {

Result<std::uint64_t> random_u64() {
  unsigned char bytes[sizeof(std::uint64_t)];
  std::size_t filled = 0;
  // getrandom may be interrupted by a signal or deliver fewer bytes than asked, so the loop
  // continues from what is already filled.
  while (filled < sizeof bytes) {
    const auto got = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail("no random bytes: " + std::system_category().message(errno));
    filled += static_cast<std::size_t>(got);
  }
  std::uint64_t value = 0;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

}  // namespace parlavo::fw
