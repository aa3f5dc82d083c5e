#pragma once

#include <chrono>
#include <memory>
#include <mutex>

namespace parlavo {

// Time source injected wherever behaviour depends on elapsed or wall time, so
// tests can move time instead of sleeping through it.
class Clock {
 public:
  using SteadyTime = std::chrono::steady_clock::time_point;
  using WallTime = std::chrono::system_clock::time_point;

  virtual ~Clock() = default;
  virtual SteadyTime now() const = 0;
  virtual WallTime wall_now() const = 0;

  // Milliseconds since the Unix epoch, the unit most stored stamps use.
  std::int64_t unix_millis() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(wall_now().time_since_epoch()).count();
  }
};

class SystemClock final : public Clock {
 public:
  SteadyTime now() const override { return std::chrono::steady_clock::now(); }
  WallTime wall_now() const override { return std::chrono::system_clock::now(); }
};

// A clock that only moves when told to; both time lines advance together.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(WallTime wall_start = WallTime{std::chrono::hours(24 * 365 * 56)})
      : steady_(SteadyTime{std::chrono::hours(1)}), wall_(wall_start) {}

  SteadyTime now() const override {
    std::lock_guard lock(mutex_);
    return steady_;
  }
  WallTime wall_now() const override {
    std::lock_guard lock(mutex_);
    return wall_;
  }
  void advance(std::chrono::nanoseconds step) {
    std::lock_guard lock(mutex_);
    steady_ += step;
    wall_ += std::chrono::duration_cast<WallTime::duration>(step);
  }

 private:
  mutable std::mutex mutex_;
  SteadyTime steady_;
  WallTime wall_;
};

inline std::shared_ptr<Clock> make_system_clock() { return std::make_shared<SystemClock>(); }

}  // namespace parlavo
