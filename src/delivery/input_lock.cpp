/*
 * Shares one key simulator between threads through an atomic flag, with a mutex-guarded record of
 * the holder beside it for log lines and for noticing a wait on the holder's own thread.
 * InputLockWait carries the clock and state of one attempt; lock_input drives it by sleeping, the
 * loop version by setting a timer again after each failed try. Success gives an InputGuard whose
 * release frees the flag, and the or_fresh functions turn a give-up into a newly made simulator.
 */
#include "delivery/input_lock.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <fmt/format.h>
#include <thread>

#include "runtime/log.hpp"
#include "runtime/named_thread.hpp"

namespace parlavo::delivery {
namespace {

const auto& input_log() {
  static const auto l = log::get("parlavo_app_lib::input");
  return l;
}

double millis(Duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

InputState::InputState(std::unique_ptr<KeySimulator> simulator, KeySimulatorFactory fresh,
                       std::shared_ptr<Timer> timer, std::thread::id main_thread)
    : simulator_(std::move(simulator)), fresh_(std::move(fresh)), timer_(std::move(timer)), main_thread_(main_thread) {}

std::optional<InputHolder> InputState::holder() const {
  std::lock_guard lock(holder_mutex_);
  // Returns a copy, so callers can read the record after the mutex is free.
  return holder_;
}

std::string InputState::thread_text() const {
  std::string name = current_thread_name();
  if (std::this_thread::get_id() == main_thread_) {
    name = "main";
  } else if (name.empty()) {
    name = "unnamed";
  }
  return fmt::format("{} ThreadId({})", name, static_cast<long>(::syscall(SYS_gettid)));
}

void InputGuard::release() {
  // A guard that was moved from or already released has no state, so the destructor may follow an
  // explicit release.
  if (!state_) return;
  {
    std::lock_guard lock(state_->holder_mutex_);
    // Cleared while the flag is still set. The other way round, a new holder could write its
    // record in between and have it erased here.
    state_->holder_.reset();
  }
  state_->simulator_taken_.store(false, std::memory_order_release);
  state_ = nullptr;
}

InputLockWait::InputLockWait(InputState& state, std::string_view who, Duration timeout)
    : state_(state), who_(who), timeout_(timeout), start_(state.timer().now()) {}

Duration InputLockWait::next_try() const {
  const auto elapsed = state_.timer().now() - start_;
  // Sleeps at most 1 ms and never past the deadline: with a 500 ms timeout, 499.6 ms elapsed gives
  // 0.4 ms, and 501 ms gives zero.
  return std::max<Duration>(std::min<Duration>(timeout_ - elapsed, Millis(1)), Duration::zero());
}

std::optional<InputLockOutcome> InputLockWait::try_once() {
  auto& timer = state_.timer();
  // exchange returns the old value, so false means this call took the lock. Its acquire pairs with
  // the release store in InputGuard::release.
  if (!state_.simulator_taken_.exchange(true, std::memory_order_acquire)) {
    const auto waited = timer.now() - start_;
    auto thread = state_.thread_text();
    {
      std::lock_guard lock(state_.holder_mutex_);
      // The record keeps `who` as a view, so the caller's string must outlive the guard. Between
      // the exchange and this line the lock is taken without a record, which found_taken allows
      // for.
      state_.holder_ = InputHolder{who_, std::move(thread), timer.now(), std::this_thread::get_id()};
    }
    if (waited >= Millis(10) && input_log()->should_log(spdlog::level::info)) {
      const auto suffix = seen_ ? fmt::format(", held by '{}' on thread {}", seen_->who, seen_->thread) : std::string();
      input_log()->info("'{}' waited {:.1f}ms for the input lock{}", who_, millis(waited), suffix);
    }
    return InputAcquired{InputGuard(state_), waited, std::move(seen_)};
  }
  auto gave_up = found_taken();
  if (gave_up) return std::move(*gave_up);
  return std::nullopt;
}

std::optional<InputGaveUp> InputLockWait::found_taken() {
  auto& timer = state_.timer();
  if (!failed_before_) {
    failed_before_ = true;
    // Kept from the first failed try, because after a later success the record names this user and
    // no longer the one it waited for.
    seen_ = state_.holder();
  }
  const auto elapsed = timer.now() - start_;
  auto holder = state_.holder();
  const bool held_here = holder && holder->thread_id == std::this_thread::get_id();
  if (elapsed >= timeout_ || held_here) {
    // The holder may have let go, or not yet written its record, by the time of the give-up; the
    // one seen first is named instead.
    if (!holder) holder = seen_;
    if (input_log()->should_log(spdlog::level::warn)) {
      const auto tail = holder ? fmt::format(", held by '{}' on thread {} for {:.1f}ms", holder->who, holder->thread,
                                             millis(timer.now() - holder->since))
                               : std::string(", holder unknown");
      input_log()->warn("'{}' gave up on the input lock after {:.1f}ms{}{}", who_, millis(elapsed), tail,
                        held_here ? " (this thread's own loop holds it)" : "");
    }
    return InputGaveUp{elapsed, std::move(holder)};
  }
  return std::nullopt;
}

std::optional<InputGuard> try_lock_input(InputState& state, std::string_view who) {
  if (state.simulator_taken_.exchange(true, std::memory_order_acquire)) return std::nullopt;
  auto thread = state.thread_text();
  {
    std::lock_guard lock(state.holder_mutex_);
    state.holder_ = InputHolder{who, std::move(thread), state.timer().now(), std::this_thread::get_id()};
  }
  return InputGuard(state);
}

InputLockOutcome lock_input(InputState& state, std::string_view who, Duration timeout) {
  InputLockWait wait(state, who, timeout);
  for (;;) {
    // The first try comes before any sleep, so even a zero timeout takes a free lock.
    if (auto outcome = wait.try_once()) return std::move(*outcome);
    state.timer().sleep_for(wait.next_try());
  }
}

namespace {

InputLease lease_from(InputState& state, std::string_view who, InputLockOutcome outcome) {
  if (auto* acquired = std::get_if<InputAcquired>(&outcome)) return std::move(*acquired);
  const auto waited = std::get<InputGaveUp>(outcome).waited;
  input_log()->warn("'{}' types through a fresh input instance instead", who);
  // A missing factory and a failing one both end as a lease with a null instance and an error,
  // which lease_simulator passes on.
  auto instance = state.fresh_factory() ? state.fresh_factory()() : fail("no fresh key simulator can be made");
  if (!instance) return InputFresh{nullptr, waited, instance.error()};
  return InputFresh{std::move(*instance), waited, std::nullopt};
}

void try_lease_on_loop(LoopTimer& loop, InputState& state, std::shared_ptr<InputLockWait> wait, std::string_view who,
                       std::function<void(InputLease)> then) {
  // The first try runs at once, so `then` may be called before the starting function returns.
  if (auto outcome = wait->try_once()) {
    then(lease_from(state, who, std::move(*outcome)));
    return;
  }
  // Read before the call below, whose capture moves `wait` away. The loop, the state and the text
  // behind `who` must outlive the pending timer.
  const auto next = wait->next_try();
  loop.after(next, [&loop, &state, wait = std::move(wait), who, then = std::move(then)]() mutable {
    try_lease_on_loop(loop, state, std::move(wait), who, std::move(then));
  });
}

}  // namespace

InputLease lock_input_or_fresh(InputState& state, std::string_view who) {
  return lease_from(state, who, lock_input(state, who, kInputLockWait));
}

void lock_input_or_fresh_on_loop(LoopTimer& loop, InputState& state, std::string_view who,
                                 std::function<void(InputLease)> then) {
  try_lease_on_loop(loop, state, std::make_shared<InputLockWait>(state, who, kInputLockWait), who, std::move(then));
}

// The pointer is borrowed from the lease and is valid only while the lease lives.
Result<KeySimulator*> lease_simulator(InputLease& lease) {
  if (auto* shared = std::get_if<InputAcquired>(&lease)) return &shared->guard.simulator();
  auto& fresh = std::get<InputFresh>(lease);
  if (!fresh.instance) return std::unexpected(fresh.error.value_or(Error{"no key simulator"}));
  return fresh.instance.get();
}

}  // namespace parlavo::delivery
