/*
 * Queues tasks and timers under one mutex and runs them only when told to. `advance` moves due
 * timers into the task queue but calls none of them; `run_until_idle` then runs them on the
 * calling thread, so a test calls the two in that order.
 */
#include "framework/fake/manual_runtime.hpp"

namespace parlavo::fw {

void ManualRuntime::spawn(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(task));
}

void ManualRuntime::spawn_blocking(std::function<void()> task) { spawn(std::move(task)); }

CancelTimer ManualRuntime::schedule_after(std::chrono::steady_clock::duration delay, std::function<void()> callback) {
  std::lock_guard lock(mutex_);
  // The sequence number keeps timers with the same due time distinct and in the order they were
  // scheduled.
  const auto key = std::pair{now_ + delay, next_timer_++};
  timers_.emplace(key, std::move(callback));
  return [this, key] {
    std::lock_guard lock(mutex_);
    // Has an effect only while the timer is waiting; once `advance` has queued the callback, its
    // key is gone.
    timers_.erase(key);
  };
}

std::size_t ManualRuntime::run_until_idle() {
  std::size_t ran = 0;
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) return ran;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs without the lock, so the task may spawn or schedule more work.
    task();
    ++ran;
  }
}

void ManualRuntime::advance(std::chrono::steady_clock::duration step) {
  std::lock_guard lock(mutex_);
  now_ += step;
  // With timers due at 5 and 10 ms, a step of 7 ms from zero queues the first and keeps the
  // second.
  while (!timers_.empty() && timers_.begin()->first.first <= now_) {
    queue_.push_back(std::move(timers_.begin()->second));
    timers_.erase(timers_.begin());
  }
}

std::size_t ManualRuntime::pending_timers() const {
  std::lock_guard lock(mutex_);
  return timers_.size();
}

}  // namespace parlavo::fw
