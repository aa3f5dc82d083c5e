#pragma once
// The start-up watch: every step of the start-up has a name, the watch
// remembers which one is running, and a watchdog writes to the log every 10 s
// which step the start-up is stuck in, until the start-up has finished or
// 120 s have passed. One object, shared by the start-up and the watchdog.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "runtime/clock.hpp"

namespace parlavo::shell {

// The step names the start-up marks, in the order it reaches them.
namespace startup_step {
inline constexpr std::string_view kProcessStart = "process start";
inline constexpr std::string_view kLeftoverWebviewProcesses = "leftover webview processes";
inline constexpr std::string_view kMainWindow = "main window";
inline constexpr std::string_view kHealingMute = "healing a mute left behind";
inline constexpr std::string_view kShowingMainWindow = "showing the main window";
}  // namespace startup_step

struct StartupWatchTiming {
  std::chrono::nanoseconds period = std::chrono::seconds(10);
  // The watch ends at the first pass that finds this much time gone.
  std::chrono::nanoseconds limit = std::chrono::seconds(120);
};

// The hint the watchdog adds when a step is seen twice in a row.
std::string_view startup_hint(std::string_view step);

// An elapsed time as seconds with their fractional digits (trailing zeros
// dropped) and the unit: "20.0031s", "10s".
std::string format_elapsed(std::chrono::nanoseconds elapsed);

class StartupWatch {
 public:
  // Waits up to the given time; returns early when the watch is finished.
  using Sleeper = std::function<void(std::chrono::nanoseconds)>;

  // Without a sleeper the watchdog sleeps on the real clock and wakes as
  // soon as the start-up finishes.
  explicit StartupWatch(std::shared_ptr<const Clock> clock, Sleeper sleep = nullptr, StartupWatchTiming timing = {});

  // Main thread: the start-up has entered `step`. Logs "start-up: {step}"
  // when the log level admits debug.
  void mark(std::string_view step);
  std::string current_step() const;

  // The start-up is over: the watchdog stops reporting, and whoever waits
  // for the end of the start-up goes on. Called once; later calls change
  // nothing.
  void finish();
  bool finished() const;

  // The start-up is ending through its failure dialog, which waits for the
  // user: the watchdog stops reporting (a wait for OK is no hang), while
  // whoever waits for the end of a finished start-up keeps waiting.
  void stand_down();

  // Blocks until finish() or until `stop` is requested; true when the
  // start-up finished.
  bool wait_until_finished(std::stop_token stop) const;

  // The body of the thread "startup-watchdog": `started` is the instant the
  // normal start-up began. Returns when the watch ends.
  void watchdog_loop(Clock::SteadyTime started);

 private:
  void sleep(std::chrono::nanoseconds duration);

  std::shared_ptr<const Clock> clock_;
  Sleeper sleep_;
  StartupWatchTiming timing_;

  mutable std::mutex mutex_;
  mutable std::condition_variable_any finished_changed_;
  std::string step_{startup_step::kProcessStart};
  bool finished_ = false;
  bool stood_down_ = false;
};

}  // namespace parlavo::shell
