#include "overlay/delays.hpp"

#include <thread>

namespace parlavo::overlay {

void ThreadDelays::after(std::chrono::milliseconds delay, std::function<void()> task) {
  std::thread([delay, task = std::move(task)] {
    std::this_thread::sleep_for(delay);
    task();
  }).detach();
}

}  // namespace parlavo::overlay
