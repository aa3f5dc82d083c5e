#pragma once
// The one key simulator the process shares, behind a timed lock that
// remembers who holds it, so that every simulated keystroke is ordered and a
// user that waits or gives up can say whom it waited for. A user that gives up
// may type through a fresh simulator of its own instead.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "delivery/platform.hpp"

namespace parlavo::delivery {

struct InputHolder {
  std::string_view who;
  std::string thread;  // "<name> ThreadId(<n>)"
  Instant since;
  std::thread::id thread_id;
};

class InputGuard;

class InputState {
 public:
  // `main_thread` is the thread whose name reads "main" in holder records.
  InputState(std::unique_ptr<KeySimulator> simulator, KeySimulatorFactory fresh, std::shared_ptr<Timer> timer,
             std::thread::id main_thread = std::this_thread::get_id());

  Timer& timer() const { return *timer_; }
  const KeySimulatorFactory& fresh_factory() const { return fresh_; }
  std::optional<InputHolder> holder() const;
  std::string thread_text() const;
  // Whether someone holds the simulator now.
  bool taken() const { return simulator_taken_.load(std::memory_order_acquire); }

 private:
  friend class InputGuard;
  friend class InputLockWait;
  friend std::optional<InputGuard> try_lock_input(InputState& state, std::string_view who);

  mutable std::mutex holder_mutex_;
  std::optional<InputHolder> holder_;
  // Only ever tried, never waited on, so every user bounds its wait; a flag
  // rather than a mutex, so a guard may end on another thread than it began.
  std::atomic<bool> simulator_taken_{false};
  std::unique_ptr<KeySimulator> simulator_;
  KeySimulatorFactory fresh_;
  std::shared_ptr<Timer> timer_;
  std::thread::id main_thread_;
};

// Access to the shared simulator while alive; on release it clears the holder
// record, then unlocks the simulator.
class InputGuard {
 public:
  explicit InputGuard(InputState& state) : state_(&state) {}
  InputGuard(InputGuard&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
  InputGuard& operator=(InputGuard&&) = delete;
  ~InputGuard() { release(); }
  KeySimulator& simulator() const { return *state_->simulator_; }
  void release();

 private:
  InputState* state_;
};

struct InputAcquired {
  InputGuard guard;
  Duration waited;
  std::optional<InputHolder> seen;
};
struct InputGaveUp {
  Duration waited;
  std::optional<InputHolder> holder;
};
using InputLockOutcome = std::variant<InputAcquired, InputGaveUp>;

// One wait for the lock, tried step by step: lock_input sleeps between the
// tries, a paste on the main loop waits for a loop timer instead. A lock held
// on the waiting thread itself is given up at once: its holder is a paste
// waiting on this thread's loop, which cannot go on while this thread waits.
class InputLockWait {
 public:
  InputLockWait(InputState& state, std::string_view who, Duration timeout);
  // The outcome once the lock was taken or given up; nothing: try again
  // after `next_try()`.
  std::optional<InputLockOutcome> try_once();
  Duration next_try() const;
  // For a user whose lock is taken elsewhere (try_lock_input on the thread
  // that does its work): the lock was found taken once more; the give-up,
  // logged as try_once logs it, once the time is over or this thread holds it.
  std::optional<InputGaveUp> found_taken();

 private:
  InputState& state_;
  std::string_view who_;
  Duration timeout_;
  Instant start_;
  std::optional<InputHolder> seen_;
  bool failed_before_ = false;
};

InputLockOutcome lock_input(InputState& state, std::string_view who, Duration timeout);

// One try, no wait and no log line: the lock for a user that must not wait
// where it takes it (the pointer read on the event loop, which the paste's
// keystroke needs too). Nothing when it is taken.
std::optional<InputGuard> try_lock_input(InputState& state, std::string_view who);

struct InputFresh {
  std::unique_ptr<KeySimulator> instance;  // null when none could be made
  Duration waited;
  std::optional<Error> error;
};
using InputLease = std::variant<InputAcquired, InputFresh>;

// lock_input with 500 ms; on giving up a fresh simulator for this operation.
InputLease lock_input_or_fresh(InputState& state, std::string_view who);
// The same on the loop: `then` gets the lease, the loop serving other work
// while the lock is held elsewhere.
void lock_input_or_fresh_on_loop(LoopTimer& loop, InputState& state, std::string_view who,
                                 std::function<void(InputLease)> then);

// The simulator a lease gives, or the error of a fresh one that could not be
// made.
Result<KeySimulator*> lease_simulator(InputLease& lease);

inline constexpr Millis kInputLockWait{500};

}  // namespace parlavo::delivery
