#pragma once
// The asynchronous runtime as the framework uses it: tasks, blocking work and
// timers. Production wraps the runtime executor; tests drive ManualRuntime.

#include <chrono>
#include <functional>
#include <memory>

#include "runtime/executor.hpp"

namespace parlavo::fw {

// Cancels a timer; once it returns the callback will not start.
using CancelTimer = std::function<void()>;

class Runtime {
 public:
  virtual ~Runtime() = default;
  virtual void spawn(std::function<void()> task) = 0;
  virtual void spawn_blocking(std::function<void()> task) = 0;
  virtual CancelTimer schedule_after(std::chrono::steady_clock::duration delay, std::function<void()> callback) = 0;
};

class ExecutorRuntime final : public Runtime {
 public:
  explicit ExecutorRuntime(std::shared_ptr<Executor> executor) : executor_(std::move(executor)) {}
  void spawn(std::function<void()> task) override { executor_->spawn(std::move(task)); }
  void spawn_blocking(std::function<void()> task) override { executor_->spawn_blocking(std::move(task)); }
  CancelTimer schedule_after(std::chrono::steady_clock::duration delay, std::function<void()> callback) override {
    auto handle = executor_->schedule_after(delay, std::move(callback));
    return [handle] { handle.cancel(); };
  }
  Executor& executor() { return *executor_; }

 private:
  std::shared_ptr<Executor> executor_;
};

}  // namespace parlavo::fw
