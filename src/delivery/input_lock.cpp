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

Instant SystemTimer::now() const { return std::chrono::steady_clock::now(); }
void SystemTimer::sleep_for(Duration duration) { std::this_thread::sleep_for(duration); }

InputState::InputState(std::unique_ptr<KeySimulator> simulator, KeySimulatorFactory fresh,
                       std::shared_ptr<Timer> timer, std::thread::id main_thread)
    : simulator_(std::move(simulator)), fresh_(std::move(fresh)), timer_(std::move(timer)), main_thread_(main_thread) {}

std::optional<InputHolder> InputState::holder() const {
  std::lock_guard lock(holder_mutex_);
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
  if (!state_) return;
  {
    std::lock_guard lock(state_->holder_mutex_);
    state_->holder_.reset();
  }
  state_->simulator_taken_.store(false, std::memory_order_release);
  state_ = nullptr;
}

InputLockOutcome lock_input(InputState& state, std::string_view who, Duration timeout) {
  auto& timer = state.timer();
  const auto start = timer.now();
  std::optional<InputHolder> seen;
  bool failed_before = false;
  for (;;) {
    if (!state.simulator_taken_.exchange(true, std::memory_order_acquire)) {
      const auto waited = timer.now() - start;
      auto thread = state.thread_text();
      {
        std::lock_guard lock(state.holder_mutex_);
        state.holder_ = InputHolder{who, std::move(thread), timer.now()};
      }
      if (waited >= Millis(10) && input_log()->should_log(spdlog::level::info)) {
        const auto suffix = seen ? fmt::format(", held by '{}' on thread {}", seen->who, seen->thread) : std::string();
        input_log()->info("'{}' waited {:.1f}ms for the input lock{}", who, millis(waited), suffix);
      }
      return InputAcquired{InputGuard(state), waited, std::move(seen)};
    }
    if (!failed_before) {
      failed_before = true;
      seen = state.holder();
    }
    const auto elapsed = timer.now() - start;
    if (elapsed >= timeout) {
      auto holder = state.holder();
      if (!holder) holder = seen;
      if (input_log()->should_log(spdlog::level::warn)) {
        const auto tail = holder ? fmt::format(", held by '{}' on thread {} for {:.1f}ms", holder->who, holder->thread,
                                               millis(timer.now() - holder->since))
                                 : std::string(", holder unknown");
        input_log()->warn("'{}' gave up on the input lock after {:.1f}ms{}", who, millis(elapsed), tail);
      }
      return InputGaveUp{elapsed, std::move(holder)};
    }
    timer.sleep_for(std::min<Duration>(timeout - elapsed, Millis(1)));
  }
}

InputLease lock_input_or_fresh(InputState& state, std::string_view who) {
  auto outcome = lock_input(state, who, kInputLockWait);
  if (auto* acquired = std::get_if<InputAcquired>(&outcome)) return std::move(*acquired);
  const auto waited = std::get<InputGaveUp>(outcome).waited;
  input_log()->warn("'{}' types through a fresh input instance instead", who);
  auto instance = state.fresh_factory() ? state.fresh_factory()() : fail("no fresh key simulator can be made");
  if (!instance) return InputFresh{nullptr, waited, instance.error()};
  return InputFresh{std::move(*instance), waited, std::nullopt};
}

Result<KeySimulator*> lease_simulator(InputLease& lease) {
  if (auto* shared = std::get_if<InputAcquired>(&lease)) return &shared->guard.simulator();
  auto& fresh = std::get<InputFresh>(lease);
  if (!fresh.instance) return std::unexpected(fresh.error.value_or(Error{"no key simulator"}));
  return fresh.instance.get();
}

}  // namespace parlavo::delivery
