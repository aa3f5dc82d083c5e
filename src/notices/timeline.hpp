#pragma once
// The time the notice worker waits on: the steady clock in the program, a
// time line the test moves in its tests.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

namespace parlavo::notices {

class Timeline {
 public:
  using Time = std::chrono::steady_clock::time_point;
  virtual ~Timeline() = default;
  virtual Time now() const = 0;
  // With `lock` (of `cv`'s mutex) held: waits until `ready()` holds or
  // `deadline` has passed (no limit without one). Answers ready().
  virtual bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                          std::optional<Time> deadline, const std::function<bool()>& ready) = 0;
};

class SteadyTimeline final : public Timeline {
 public:
  Time now() const override { return std::chrono::steady_clock::now(); }
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::optional<Time> deadline,
                  const std::function<bool()>& ready) override {
    if (!deadline) {
      cv.wait(lock, ready);
      return true;
    }
    return cv.wait_until(lock, *deadline, ready);
  }
};

}  // namespace parlavo::notices
