/*
 * Checks what the watchdog of StartupWatch logs when a start-up hangs, and when it stops. The
 * report tests run on a single thread: FakeStartup gives the watch its sleep function, so each
 * sleep in watchdog_loop fires the scheduled marks and moves the manual clock on. Events have to
 * be scheduled with at() before run_watchdog(), which returns only when the watch has ended. The
 * last two tests use real threads and the system clock to show that finish() and a stop request
 * wake whoever waits.
 */
#include "shell/startup_watch.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "tests/support/log_capture.hpp"
#include "shell/log_setup.hpp"
#include "tests/support/temp_dir.hpp"

namespace parlavo::shell {
namespace {

using namespace std::chrono_literals;
using parlavo::testing::LogCapture;

constexpr std::string_view kStartupWatchTarget = "parlavo_app_lib::startup_watch";

// A start-up on a fake clock: the watchdog's sleeps move the clock, and the
// start-up's marks (and its end) happen at the times the test schedules.
class FakeStartup {
 public:
  FakeStartup()
      : clock_(std::make_shared<ManualClock>()),
        started_(clock_->now()),
        watch_(clock_, [this](std::chrono::nanoseconds d) { sleep(d); }) {}

  void at(std::chrono::nanoseconds offset, std::function<void(StartupWatch&)> event) {
    events_.emplace(started_ + offset, std::move(event));
  }
  void run_watchdog() { watch_.watchdog_loop(started_); }
  StartupWatch& watch() { return watch_; }

 private:
  void sleep(std::chrono::nanoseconds duration) {
    const auto until = clock_->now() + duration;
    // An event due exactly at the wake-up time still runs before the watchdog looks again. With a
    // mark at 1s and a sleep from 0s to 10s, the clock goes to 1s, the mark is made, and the clock
    // goes on to 10s.
    while (!events_.empty() && events_.begin()->first <= until) {
      auto next = events_.begin();
      clock_->advance(next->first - clock_->now());
      next->second(watch_);
      events_.erase(next);
    }
    clock_->advance(until - clock_->now());
    // A watch that never ends would loop here for good.
    if (clock_->now() - started_ > 1h) {
      ADD_FAILURE() << "the watchdog did not end";
      watch_.finish();
    }
  }

  std::shared_ptr<ManualClock> clock_;
  Clock::SteadyTime started_;
  std::multimap<Clock::SteadyTime, std::function<void(StartupWatch&)>> events_;
  // Declared after clock_ because members are built in this order and the watch takes the clock.
  // Its sleep callback holds this, so a FakeStartup must stay where it was built.
  StartupWatch watch_;
};

// The time counts from the beginning of the start-up, not from the mark: a step entered at 1s is
// reported at the first check with 10s.
std::string report(std::string_view step, std::string_view elapsed) {
  return "start-up has been in '" + std::string(step) + "' for " + std::string(elapsed) +
         " and is not moving. Whatever that step calls into has not come back.";
}

TEST(StartupWatch, StuckInTheMainWindowGivesAReportThenTheBrowserHint) {
  LogCapture logs;
  FakeStartup startup;
  startup.at(1s, [](StartupWatch& w) { w.mark(startup_step::kMainWindow); });
  // Falls between the checks at 20s and 30s, so there is no third report.
  startup.at(25s, [](StartupWatch& w) { w.finish(); });
  startup.run_watchdog();

  const auto lines = logs.messages(kStartupWatchTarget, spdlog::level::err);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], report("main window", "10s"));
  EXPECT_EQ(lines[1], report("main window", "20s"));
  EXPECT_EQ(lines[2], startup_hint("main window"));
  // The hint names this system's web processes.
  EXPECT_NE(lines[2].find("WebKitWebProcess"), std::string::npos);
  EXPECT_EQ(lines[2].find(".exe"), std::string::npos);
}

TEST(StartupWatch, AHintComesOnlyWhenTheSameStepIsSeenTwiceInARow) {
  LogCapture logs;
  FakeStartup startup;
  startup.at(2s, [](StartupWatch& w) { w.mark("history database"); });
  // The check at 10s sees the database and the one at 20s the tray icon, so neither is a repeat.
  // The check at 30s finds the same step as the one before it and adds the hint.
  startup.at(15s, [](StartupWatch& w) { w.mark("tray icon"); });
  startup.at(35s, [](StartupWatch& w) { w.finish(); });
  startup.run_watchdog();

  const std::vector<std::string> expected = {
      report("history database", "10s"),
      report("tray icon", "20s"),
      report("tray icon", "30s"),
      "The app will not finish starting while this lasts. Ending the parlavo process and starting Parlavo again is "
      "the way out.",
  };
  EXPECT_EQ(logs.messages(kStartupWatchTarget, spdlog::level::err), expected);
}

TEST(StartupWatch, AStartupStuckForGoodIsReportedElevenTimesThenNoMore) {
  LogCapture logs;
  FakeStartup startup;
  startup.at(1s, [](StartupWatch& w) { w.mark("tray menu"); });
  startup.run_watchdog();  // returns on its own: the watch has a limit

  std::vector<std::string> reports;
  for (const auto& line : logs.messages(kStartupWatchTarget, spdlog::level::err))
    if (line.starts_with("start-up has been in")) reports.push_back(line);
  // One report every 10s from 10s to 110s makes eleven; the watch ends before a twelfth at 120s.
  ASSERT_EQ(reports.size(), 11u);
  EXPECT_EQ(reports.back(), report("tray menu", "110s"));
}

TEST(StartupWatch, AStartupThatFinishesWithinThePeriodIsNeverReported) {
  LogCapture logs;
  FakeStartup startup;
  startup.at(9s, [](StartupWatch& w) { w.finish(); });
  startup.run_watchdog();
  EXPECT_TRUE(logs.at_least(spdlog::level::warn).empty());
}

TEST(StartupWatch, TheMarkReachesTheLogFileOnlyAtDebugOrTrace) {
  // Level limits as the log file target reads them: 5 trace, 4 debug, 3 info.
  for (std::uint8_t limit : {5, 4, 3}) {
    testing::TempDir dir;
    auto limits = std::make_shared<LogLimits>();
    limits->level_limit = limit;
    auto file = make_log_file_sink(dir.path(), limits, make_system_clock());
    log::add_sink(file);
    // The logger itself lets everything through here, so the sink's own limit alone decides what
    // reaches the file.
    log::set_level(spdlog::level::trace);  // as the process start-up sets it
    StartupWatch watch(make_system_clock());
    watch.mark("recording manager");
    file->flush();
    log::remove_sink(file);
    log::set_level(spdlog::level::info);

    std::stringstream text;
    text << std::ifstream(dir.path() / "parlavo.log").rdbuf();
    EXPECT_EQ(text.str().find("start-up: recording manager") != std::string::npos, limit >= 4) << int(limit);
    // The step is remembered even when the limit keeps its line out of the file.
    EXPECT_EQ(watch.current_step(), "recording manager");
  }
}

TEST(StartupWatch, ElapsedTimesKeepTheirFractionalDigits) {
  struct Case {
    std::chrono::nanoseconds elapsed;
    std::string_view text;
  };
  // 3100us is 0.0031s, which gives 20.0031s: zeros right after the point stay, trailing ones go,
  // and whole seconds have no point.
  for (const Case& c : {Case{20s + 3100us, "20.0031s"}, Case{10s, "10s"}, Case{1ns, "0.000000001s"},
                        Case{110s + 500ms, "110.5s"}}) {
    EXPECT_EQ(format_elapsed(c.elapsed), c.text);
  }
}

TEST(StartupWatch, FinishingWakesTheWatchdogAndEveryoneWaitingForTheEnd) {
  // The real clock: a period far longer than any test.
  StartupWatch watch(make_system_clock(), nullptr, {.period = 1h, .limit = 2h});
  std::jthread watchdog([&] { watch.watchdog_loop(std::chrono::steady_clock::now()); });
  bool waited = false;
  std::jthread waiter([&](std::stop_token stop) { waited = watch.wait_until_finished(stop); });

  watch.finish();
  // Joined by hand because the destructor of a jthread requests a stop first, and the waiter has
  // to return true through finish() alone.
  watchdog.join();
  waiter.join();
  EXPECT_TRUE(waited);
}

TEST(StartupWatch, AWaitForTheEndGivesUpWhenStopped) {
  StartupWatch watch(make_system_clock());
  std::stop_source stop;
  // Starts as true, so the false below can only come from the wait itself.
  bool waited = true;
  std::jthread waiter([&] { waited = watch.wait_until_finished(stop.get_token()); });
  stop.request_stop();
  waiter.join();
  EXPECT_FALSE(waited);
  EXPECT_FALSE(watch.finished());
}

}  // namespace
}  // namespace parlavo::shell
