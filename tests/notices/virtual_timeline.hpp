#pragma once
// A time line the test moves. Waits on it end when their condition holds or
// when advance() has moved the time past their deadline.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "notices/timeline.hpp"

namespace parlavo::notices::testing {

class VirtualTimeline final : public Timeline {
 public:
  Time now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  std::chrono::milliseconds elapsed() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now() - Time{});
  }

  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::optional<Time> deadline,
                  const std::function<bool()>& ready) override {
    auto self = std::make_shared<Waiter>(Waiter{&cv, lock.mutex(), deadline, &ready, false});
    {
      std::lock_guard own(mutex_);
      waiters_.push_back(self);
    }
    while (!ready()) {
      {
        std::lock_guard own(mutex_);
        if (deadline && now_ >= *deadline) break;
        self->blocked = true;
      }
      parked_.notify_all();
      cv.wait(lock);
      std::lock_guard own(mutex_);
      self->blocked = false;
    }
    std::lock_guard own(mutex_);
    std::erase(waiters_, self);
    return ready();
  }

  // Moves the time on and wakes every waiter to look at it.
  void advance(std::chrono::milliseconds step) {
    std::vector<std::shared_ptr<Waiter>> woken;
    {
      std::lock_guard lock(mutex_);
      now_ += step;
      woken = waiters_;
    }
    for (auto& waiter : woken) {
      std::lock_guard lock(*waiter->mutex);
      waiter->cv->notify_all();
    }
  }

  // Waits (real time, generously) until a thread is blocked in a wait with
  // nothing to do: its condition is false and its deadline lies ahead.
  bool wait_parked() {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::unique_lock lock(mutex_);
    while (std::chrono::steady_clock::now() < give_up) {
      const auto candidates = waiters_;
      lock.unlock();
      for (const auto& w : candidates) {
        // Holding the waiter's mutex: while it is blocked it stays inside
        // its wait, so its condition can be read.
        std::lock_guard waiter_lock(*w->mutex);
        bool idle = false;
        {
          std::lock_guard own(mutex_);
          idle = w->blocked && (!w->deadline || *w->deadline > now_);
        }
        if (idle && !(*w->ready)()) return true;
      }
      lock.lock();
      parked_.wait_for(lock, std::chrono::milliseconds(5));
    }
    return false;
  }

 private:
  struct Waiter {
    std::condition_variable* cv;
    std::mutex* mutex;
    std::optional<Time> deadline;
    const std::function<bool()>* ready;
    bool blocked;
  };

  mutable std::mutex mutex_;
  std::condition_variable parked_;
  Time now_{};
  std::vector<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace parlavo::notices::testing
