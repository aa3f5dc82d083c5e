#pragma once
// The guard that names the capture-stream operation in flight (a warm close,
// a move, a mode switch…), so that a dictation start waits for it for a
// bounded time instead of racing it. It is advisory: opening and closing the
// stream do not look at it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace parlavo::recording {

class StreamOperation {
 public:
  using Clock = std::chrono::steady_clock;

  // Proof of a begun operation; hand it back to end() exactly once.
  class Token {
   public:
    Token(Token&&) noexcept = default;
    Token& operator=(Token&&) noexcept = default;

   private:
    friend class StreamOperation;
    explicit Token(std::uint64_t id) : id_(id) {}
    std::uint64_t id_;
  };

  struct InFlight {
    std::string what;  // completes "… has not finished" / "… is still under way"
    Clock::time_point since;
  };

  // Begins `what` when no operation is in flight; nothing otherwise.
  std::optional<Token> try_begin(std::string what);
  void end(Token token);
  // Returns once the guard is free or `timeout` has passed.
  void wait_idle(std::chrono::nanoseconds timeout);
  std::optional<InFlight> current() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable idle_;
  std::optional<InFlight> in_flight_;
  std::uint64_t next_id_ = 0;
  std::uint64_t current_id_ = 0;
};

}  // namespace parlavo::recording
