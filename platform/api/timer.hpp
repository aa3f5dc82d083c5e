#pragma once
// Time for the code that waits on the desktop: a monotonic clock that can
// sleep, and one-shot timers on the thread a paste runs on.

#include <chrono>
#include <functional>
#include <thread>

namespace parlavo::platform {

using Duration = std::chrono::steady_clock::duration;
using Instant = std::chrono::steady_clock::time_point;
using Millis = std::chrono::milliseconds;

// Monotonic time and sleeping, for the threads that may wait; tests move a
// fake one instead of waiting.
class Timer {
 public:
  virtual ~Timer() = default;
  virtual Instant now() const = 0;
  virtual void sleep_for(Duration duration) = 0;
  void sleep_until(Instant instant) {
    const auto left = instant - now();
    if (left > Duration::zero()) sleep_for(left);
  }
};

class SystemTimer final : public Timer {
 public:
  Instant now() const override { return std::chrono::steady_clock::now(); }
  void sleep_for(Duration duration) override { std::this_thread::sleep_for(duration); }
};

// One-shot timers on the loop of the thread a paste runs on (the main
// loop): a paste waits through them instead of sleeping, so the loop serves
// other work meanwhile. Tests run the fake timer's events instead.
class LoopTimer {
 public:
  virtual ~LoopTimer() = default;
  // Runs `then` on the loop once `delay` has passed.
  virtual void after(Duration delay, std::function<void()> then) = 0;
};

}  // namespace parlavo::platform
