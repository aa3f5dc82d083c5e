/*
 * Asks Linux for the processor count and the memory size; a figure that cannot be read comes back
 * as none, never as zero.
 */
#include "managers/model/platform.hpp"

#include <mutex>

#include <sched.h>
#include <unistd.h>

namespace parlavo::model {

bool running_under_arm64_emulation() {
  static std::once_flag once;
  static bool emulated = false;
  // Linux runs this build on its own architecture; there is no emulation
  // layer to ask.
  std::call_once(once, [] { emulated = false; });
  return emulated;
}

std::optional<std::uint32_t> available_cpu_threads() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<std::uint32_t>(count);
  }
  // The affinity call can fail, for instance when the kernel's mask does not fit `cpu_set_t`; this
  // count takes no account of affinity.
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  if (online > 0) return static_cast<std::uint32_t>(online);
  return std::nullopt;
}

std::optional<std::uint64_t> installed_memory_bytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return std::nullopt;
  // Both factors are widened first, so the product cannot overflow a 32-bit `long`.
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

}  // namespace parlavo::model
