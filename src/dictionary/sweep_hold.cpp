/*
 * Implements a ticket lock: hold() draws a number and sleeps until serving_ reaches it, while
 * release() advances serving_ and wakes all waiters, because only the one with the matching number
 * may go on.
 */
#include "dictionary/sweep_hold.hpp"

namespace parlavo::dictionary::dictionary_sweep {

SweepLock::Guard SweepLock::hold() {
  std::unique_lock lock(mutex_);
  const auto ticket = next_ticket_++;
  turn_.wait(lock, [&] { return !held_ && serving_ == ticket; });
  held_ = true;
  return Guard(this);
}

std::optional<SweepLock::Guard> SweepLock::try_hold() {
  std::lock_guard lock(mutex_);
  if (held_ || serving_ != next_ticket_) return std::nullopt;
  // Draws a ticket too, since release() advances serving_ for every holder.
  ++next_ticket_;
  held_ = true;
  return Guard(this);
}

bool SweepLock::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

std::size_t SweepLock::waiting() const {
  std::lock_guard lock(mutex_);
  // With next_ticket_ 5, serving_ 2 and the lock held, tickets 2 to 4 are out; 2 belongs to the
  // holder, so two wait.
  return static_cast<std::size_t>(next_ticket_ - serving_) - (held_ ? 1 : 0);
}

void SweepLock::release() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
    ++serving_;
  }
  turn_.notify_all();
}

}  // namespace parlavo::dictionary::dictionary_sweep
