/*
 * Fixes glibc's threshold for separate mappings at 1 MiB (1 << 20 bytes), and posts a delayed task
 * that trims the heap and logs the outcome and duration at debug level.
 */
#include "shell/heap_trim.hpp"

#include <malloc.h>

#include "runtime/log.hpp"

namespace parlavo::shell {

void fix_heap_thresholds() {
  constexpr int kOwnMappingFrom = 1 << 20;
  (void)mallopt(M_MMAP_THRESHOLD, kOwnMappingFrom);
}

void trim_heap_after(MainLoop& loop, std::chrono::milliseconds delay, std::string after) {
  // The text moves into the task, because the trim runs after this function has returned.
  loop.post_after(delay, [after = std::move(after)] {
    const auto start = std::chrono::steady_clock::now();
    const bool released = malloc_trim(0) != 0;
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    log::get("parlavo_app_lib")
        ->debug("heap trimmed after {} ({}, {} us)", after, released ? "memory released" : "nothing to release",
                took.count());
  });
}

}  // namespace parlavo::shell
