#pragma once
// A runtime that runs nothing by itself: tests run the spawned tasks and move
// a virtual clock for the timers.

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "framework/core/runtime.hpp"

namespace parlavo::fw {

class ManualRuntime final : public Runtime {
 public:
  void spawn(std::function<void()> task) override;
  void spawn_blocking(std::function<void()> task) override;
  CancelTimer schedule_after(std::chrono::steady_clock::duration delay, std::function<void()> callback) override;

  // Runs queued tasks (and those they queue) until none is left; returns how many ran.
  std::size_t run_until_idle();
  // Moves the virtual clock; timers that come due are queued in due order.
  void advance(std::chrono::steady_clock::duration step);
  std::size_t pending_timers() const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  std::chrono::steady_clock::duration now_{};
  std::uint64_t next_timer_ = 0;
  // (due, sequence) → callback
  std::map<std::pair<std::chrono::steady_clock::duration, std::uint64_t>, std::function<void()>> timers_;
};

}  // namespace parlavo::fw
