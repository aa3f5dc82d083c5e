/*
 * Lets one thread announce start-up steps while others observe them. mark stores the current step,
 * watchdog_loop reads it after a sleep and logs it, and finish or stand_down set a flag that ends
 * the loop. A single mutex guards the step and both flags; the condition variable wakes sleepers
 * and waiters when a flag changes.
 */
#include "shell/startup_watch.hpp"

#include <fmt/format.h>

#include "runtime/log.hpp"

namespace parlavo::shell {
namespace {

constexpr std::string_view kStartupWatchTarget = "parlavo_app_lib::startup_watch";

constexpr std::string_view kMainWindowHint =
    "A WebKit web process (WebKitWebProcess or WebKitNetworkProcess) left over from a previous run may still hold "
    "this window's on-disk profile directory. That usually clears within about a minute on its own; ending any "
    "leftover WebKitWebProcess and WebKitNetworkProcess processes frees it immediately.";
constexpr std::string_view kGeneralHint =
    "The app will not finish starting while this lasts. Ending the parlavo process and starting Parlavo again is "
    "the way out.";

}  // namespace

std::string_view startup_hint(std::string_view step) {
  return step == startup_step::kMainWindow ? kMainWindowHint : kGeneralHint;
}

std::string format_elapsed(std::chrono::nanoseconds elapsed) {
  const auto count = elapsed.count() < 0 ? 0 : elapsed.count();
  const auto seconds = count / 1'000'000'000;
  const auto nanos = count % 1'000'000'000;
  if (nanos == 0) return fmt::format("{}s", seconds);
  // Padding to nine digits keeps the leading zeros: 1,050,000,000 ns leaves 50,000,000, written as
  // 050000000 and cut to 05, so the result is 1.05s and not 1.5s. As nanos is not zero here, the
  // loop meets a non-zero digit before the string runs out.
  std::string fraction = fmt::format("{:09}", nanos);
  while (fraction.back() == '0') fraction.pop_back();
  return fmt::format("{}.{}s", seconds, fraction);
}

StartupWatch::StartupWatch(std::shared_ptr<const Clock> clock, Sleeper sleep, StartupWatchTiming timing)
    : clock_(std::move(clock)), sleep_(std::move(sleep)), timing_(timing) {}

void StartupWatch::mark(std::string_view step) {
  {
    std::lock_guard lock(mutex_);
    step_.assign(step);
  }
  log::get(kStartupWatchTarget)->debug("start-up: {}", step);
}

std::string StartupWatch::current_step() const {
  std::lock_guard lock(mutex_);
  return step_;
}

void StartupWatch::finish() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex so that a waiter cannot test the flag, miss the notification and then
    // block.
    finished_ = true;
  }
  finished_changed_.notify_all();
}

void StartupWatch::stand_down() {
  {
    std::lock_guard lock(mutex_);
    stood_down_ = true;
  }
  finished_changed_.notify_all();
}

bool StartupWatch::finished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

bool StartupWatch::wait_until_finished(std::stop_token stop) const {
  std::unique_lock lock(mutex_);
  // stand_down also notifies, but this predicate ignores its flag, so the wait goes on.
  return finished_changed_.wait(lock, stop, [this] { return finished_; });
}

void StartupWatch::sleep(std::chrono::nanoseconds duration) {
  if (sleep_) {
    sleep_(duration);
    return;
  }
  std::unique_lock lock(mutex_);
  finished_changed_.wait_for(lock, duration, [this] { return finished_ || stood_down_; });
}

void StartupWatch::watchdog_loop(Clock::SteadyTime started) {
  auto logger = log::get(kStartupWatchTarget);
  std::optional<std::string> previous;
  for (;;) {
    sleep(timing_.period);
    {
      std::lock_guard lock(mutex_);
      if (finished_ || stood_down_) return;
    }
    const auto elapsed = std::max(clock_->now() - started, Clock::SteadyTime::duration::zero());
    // A pass that finds the limit reached ends the watch without a report,
    // so a stuck start-up gets one report per period below the limit.
    if (elapsed >= timing_.limit) return;
    std::string step = current_step();
    logger->error(
        "start-up has been in '{}' for {} and is not moving. Whatever that step calls into has not come back.", step,
        format_elapsed(elapsed));
    // With a period of 10 s, a step stuck from the start is named at about 10 s and gets its hint
    // from about 20 s on; a step that was entered in between gets none on its first report.
    if (previous == step) logger->error("{}", startup_hint(step));
    previous = std::move(step);
  }
}

}  // namespace parlavo::shell
