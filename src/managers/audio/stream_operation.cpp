/*
 * Lets one named operation at a time hold the guard, identified by a token number that counts up
 * from 1, while others wait for it up to a deadline.
 */
#include "managers/audio/stream_operation.hpp"

namespace parlavo::recording {

std::optional<StreamOperation::Token> StreamOperation::try_begin(std::string what) {
  std::lock_guard lock(mutex_);
  if (in_flight_) return std::nullopt;
  in_flight_ = InFlight{std::move(what), Clock::now()};
  current_id_ = ++next_id_;
  return Token(current_id_);
}

void StreamOperation::end(Token token) {
  {
    std::lock_guard lock(mutex_);
    // A token that is no longer current, say 1 while operation 2 runs, ends nothing.
    if (token.id_ != current_id_) return;
    in_flight_.reset();
    current_id_ = 0;
  }
  idle_.notify_all();
}

void StreamOperation::wait_idle(std::chrono::nanoseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::unique_lock lock(mutex_);
  // Another operation may begin before this thread wakes; the fixed deadline still bounds the
  // total wait.
  while (in_flight_) {
    const auto now = Clock::now();
    if (now >= deadline) return;
    // Whole milliseconds, rounded up, as the remaining wait.
    idle_.wait_for(lock, std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
  }
}

std::optional<StreamOperation::InFlight> StreamOperation::current() const {
  std::lock_guard lock(mutex_);
  return in_flight_;
}

}  // namespace parlavo::recording
