#pragma once
// The lock that keeps the dictionary's writers and the rounds started by
// hand from overlapping each other and the timed sweep. Waiters are served
// in the order they began to wait; the sweep only tries and skips its tick
// when the lock is taken.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>

namespace parlavo::dictionary::dictionary_sweep {

class SweepLock {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept : lock_(other.lock_) { other.lock_ = nullptr; }
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    ~Guard() {
      if (lock_) lock_->release();
    }

   private:
    friend class SweepLock;
    explicit Guard(SweepLock* lock) : lock_(lock) {}
    SweepLock* lock_;
  };

  // Waits for its turn (first come, first served) and holds the lock until
  // the guard is dropped.
  Guard hold();
  // The lock when it is free and nobody waits; nothing otherwise.
  std::optional<Guard> try_hold();
  bool held() const;
  // How many wait for their turn.
  std::size_t waiting() const;

 private:
  void release();

  mutable std::mutex mutex_;
  std::condition_variable turn_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
  bool held_ = false;
};

}  // namespace parlavo::dictionary::dictionary_sweep
