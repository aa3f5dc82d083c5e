/*
 * Runs a task after a delay on a detached thread, which owns the task and so keeps its captures
 * alive until it ends.
 */
#include "overlay/delays.hpp"

#include <thread>

#include "runtime/named_thread.hpp"

namespace parlavo::overlay {

void ThreadDelays::after(std::chrono::milliseconds delay, std::function<void()> task) {
  start_detached_thread("overlay-delay", [delay, task = std::move(task)] {
    std::this_thread::sleep_for(delay);
    task();
  });
}

}  // namespace parlavo::overlay
