#pragma once
// SETTINGS_WRITE_LOCK: the process-wide lock that read-modify-write sequences
// on the settings hold from the read to the write. It guards no data of its
// own and is not re-entrant.

#include <atomic>
#include <mutex>
#include <thread>

namespace parlavo::settings {

class SettingsWriteLock {
 public:
  void lock() {
    mutex_.lock();
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  }
  bool try_lock() {
    if (!mutex_.try_lock()) return false;
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    return true;
  }
  void unlock() {
    owner_.store(std::thread::id{}, std::memory_order_relaxed);
    mutex_.unlock();
  }
  // Whether the calling thread holds the lock (taking it again would
  // deadlock).
  bool held_by_this_thread() const { return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

 private:
  std::mutex mutex_;
  std::atomic<std::thread::id> owner_{};
};

extern SettingsWriteLock SETTINGS_WRITE_LOCK;

}  // namespace parlavo::settings
