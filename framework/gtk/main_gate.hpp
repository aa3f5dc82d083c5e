#pragma once
// A way for other threads to hand work to the main loop that stays safe after
// the host that owns the loop is gone: once closed, posted work is dropped.

#include <functional>
#include <mutex>

#include "runtime/main_loop.hpp"

namespace parlavo::fw {

class MainGate {
 public:
  explicit MainGate(MainLoop& loop) : loop_(&loop) {}

  // Any thread. False when the gate is closed (the task is dropped).
  bool post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    if (!loop_) return false;
    loop_->post_to_main(std::move(task));
    return true;
  }
  // Main thread, before the loop goes away.
  void close() {
    std::lock_guard lock(mutex_);
    loop_ = nullptr;
  }

 private:
  std::mutex mutex_;
  MainLoop* loop_;
};

}  // namespace parlavo::fw
