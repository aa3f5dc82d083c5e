#pragma once
// A mutual-exclusion lock that serves its waiters in arrival order.

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace parlavo::account {

class FifoLock {
 public:
  void lock() {
    std::unique_lock guard(mutex_);
    std::uint64_t ticket = next_++;
    turn_.wait(guard, [&] { return serving_ == ticket; });
  }
  void unlock() {
    {
      std::lock_guard guard(mutex_);
      ++serving_;
    }
    turn_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable turn_;
  std::uint64_t next_ = 0;
  std::uint64_t serving_ = 0;
};

}  // namespace parlavo::account
