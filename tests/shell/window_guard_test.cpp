/*
 * Plays through what the guard does when the main window's page stays silent: rebuild the window,
 * then restart on a fresh webview profile, and as the last way out show a message and exit.
 * watch_main_window works through the callbacks in WindowGuardOps and the clock and sleep in
 * WindowGuardConfig. FakeDesktop supplies both from one shared state and writes the guard's
 * actions to a journal, so a scenario is judged by its outcome and by the order of its steps. The
 * tests at the end use a real main loop, and a forked child for the restart.
 */
#include "shell/window_guard.hpp"

#include <glib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "tests/support/log_capture.hpp"
#include "runtime/main_loop.hpp"
#include "tests/support/temp_dir.hpp"

namespace parlavo::shell {
namespace {

using namespace std::chrono_literals;
using parlavo::testing::LogCapture;
using Journal = std::vector<std::string>;

constexpr std::string_view kWindowGuardTarget = "parlavo_app_lib::window_guard";

// The desktop the guard sees, on a fake clock: the guard's sleeps move the
// clock, and each built main window's page reports in after the delay the
// scenario gives it (never without one).
struct Scenario {
  std::chrono::milliseconds startup_takes{0};
  // Per build of the main window, the first build included.
  std::vector<std::optional<std::chrono::milliseconds>> page_reports_after = {};
  bool main_thread_answers = true;
  bool rebuild_fails = false;
  bool fresh_profile = false;
  std::vector<std::string> arguments = {"--start-hidden"};
};

class FakeDesktop {
 public:
  explicit FakeDesktop(Scenario scenario) : scenario_(std::move(scenario)), clock_(std::make_shared<ManualClock>()) {
    windows_ = {"main", "recording_overlay", "notice_overlay"};
    // The first window counts as built when the desktop is created, so its page's delay runs from
    // time zero and not from the end of the start-up.
    page_built();
  }

  WindowGuardConfig config() {
    WindowGuardConfig config;
    config.fresh_profile = scenario_.fresh_profile;
    config.arguments = scenario_.arguments;
    config.clock = clock_;
    config.sleep = [this](std::chrono::milliseconds d) { advance(d); };
    return config;
  }

  // The callbacks hold this, so the desktop has to outlive the ops and stay in place.
  WindowGuardOps ops() {
    WindowGuardOps ops;
    ops.wait_for_startup_finished = [this](std::stop_token) {
      advance(scenario_.startup_takes);
      return true;
    };
    ops.main_window_alive = [this] { return alive_; };
    ops.clear_main_window_alive = [this] {
      alive_ = false;
      journal.push_back("clear alive");
    };
    // Runs the job at once on the calling thread and ignores the timeout. False means that the job
    // has not run at all, so the journal then shows neither a destroy nor a build.
    ops.run_on_main = [this](std::function<void()> job, std::chrono::milliseconds) {
      if (!scenario_.main_thread_answers) return false;
      job();
      return true;
    };
    ops.window_exists = [this](std::string_view label) { return windows_.contains(std::string(label)); };
    ops.destroy_window = [this](std::string_view label) -> Status {
      journal.push_back("destroy " + std::string(label));
      windows_.erase(std::string(label));
      // Without this, a late report due from the first page would set alive_ after the rebuild and
      // pass for a sign of life from the new one.
      if (label == "main") reports_.clear();  // a destroyed page never reports in
      return {};
    };
    ops.build_main_window = [this]() -> Status {
      journal.push_back("build main");
      // The attempt is already in the journal, so a build that fails leaves the same entries as
      // one that stays silent.
      if (scenario_.rebuild_fails) return fail("no web process");
      windows_.insert("main");
      page_built();
      return {};
    };
    ops.rebuild_overlays = [this] {
      journal.push_back("rebuild overlays");
      windows_.insert("recording_overlay");
      windows_.insert("notice_overlay");
    };
    ops.remove_running_marker = [this] { journal.push_back("remove marker"); };
    // Returns success where a real exec would not come back, which lets the guard return
    // Restarted.
    ops.restart = [this](const std::vector<std::string>& args) -> Status {
      std::string line = "restart";
      for (const auto& arg : args) line += " " + arg;
      journal.push_back(line);
      return {};
    };
    ops.show_message = [this](const fw::MessageBox& box) {
      message = box;
      journal.push_back("message");
    };
    ops.exit = [this](int code) { journal.push_back("exit " + std::to_string(code)); };
    return ops;
  }

  Journal journal;
  std::optional<fw::MessageBox> message;

 private:
  void page_built() {
    const std::size_t build = builds_++;
    // An empty entry, or a build past the end of the list, means a page that never reports in:
    // {nullopt, 1s} gives a silent first build and a second one that reports 1s after it was
    // built.
    if (build < scenario_.page_reports_after.size() && scenario_.page_reports_after[build])
      reports_.insert(clock_->now() + *scenario_.page_reports_after[build]);
  }
  void advance(std::chrono::nanoseconds d) {
    clock_->advance(d);
    // A report due exactly now counts. A page due at 12s is seen by the check at 12s; one due at
    // 12s and 1ms is not, and the rebuild goes ahead.
    while (!reports_.empty() && *reports_.begin() <= clock_->now()) {
      reports_.erase(reports_.begin());
      alive_ = true;
    }
  }

  Scenario scenario_;
  std::shared_ptr<ManualClock> clock_;
  std::set<std::string> windows_;
  std::multiset<Clock::SteadyTime> reports_;
  std::size_t builds_ = 0;
  bool alive_ = false;
};

struct Run {
  GuardOutcome outcome;
  Journal journal;
  std::optional<fw::MessageBox> message;
};

Run run_guard(Scenario scenario) {
  FakeDesktop desktop(std::move(scenario));
  const auto ops = desktop.ops();
  const auto config = desktop.config();
  const auto outcome = watch_main_window(ops, config);
  return {outcome, desktop.journal, desktop.message};
}

// The alive flag is cleared before the old window goes, so a true seen later has to come from the
// rebuilt page.
const Journal kRebuildMain = {"clear alive", "destroy main", "build main"};

Journal then(Journal first, const Journal& rest) {
  first.insert(first.end(), rest.begin(), rest.end());
  return first;
}

TEST(WindowGuard, FollowsThePageThroughRebuildRestartAndLeaving) {
  struct Case {
    std::string name;
    Scenario scenario;
    GuardOutcome outcome;
    Journal journal;
  };
  // The overlays are replaced only after the rebuilt main window has reported in, so a silent or
  // failed rebuild shows none of their entries. The running marker goes before the restart. The
  // fresh-profile argument is appended when it is missing and otherwise keeps its place. When the
  // main thread gives no answer, clearing the flag is the only step before the last resort. With
  // fresh_profile already set, the guard shows the message and exits with 1, which rules out an
  // endless chain of restarts.
  const std::vector<Case> cases = {
      {"the page reports in within the first wait", {.page_reports_after = {3s}}, GuardOutcome::ReportedIn, {}},
      {"the page reports in at the first wait's final check",
       {.page_reports_after = {12s}},
       GuardOutcome::ReportedIn,
       {}},
      {"a first build that dies silently is rebuilt, and the overlays with it",
       {.page_reports_after = {std::nullopt, 1s}},
       GuardOutcome::RebuiltAlive,
       then(kRebuildMain, {"destroy recording_overlay", "destroy notice_overlay", "rebuild overlays"})},
      {"a sign of life after the final check no longer stops the rebuild",
       {.page_reports_after = {12s + 1ms, 1s}},
       GuardOutcome::RebuiltAlive,
       then(kRebuildMain, {"destroy recording_overlay", "destroy notice_overlay", "rebuild overlays"})},
      {"a silent rebuild restarts on the fresh profile",
       {.page_reports_after = {}},
       GuardOutcome::Restarted,
       then(kRebuildMain, {"remove marker", "restart --start-hidden --fresh-webview-profile"})},
      {"the fresh-profile argument is not added twice",
       {.page_reports_after = {}, .arguments = {"--fresh-webview-profile", "--debug"}},
       GuardOutcome::Restarted,
       then(kRebuildMain, {"remove marker", "restart --fresh-webview-profile --debug"})},
      {"a rebuild that fails to build goes to the last resort",
       {.page_reports_after = {}, .rebuild_fails = true},
       GuardOutcome::Restarted,
       then(kRebuildMain, {"remove marker", "restart --start-hidden --fresh-webview-profile"})},
      {"a main thread that does not answer leaves only the last resort",
       {.page_reports_after = {}, .main_thread_answers = false},
       GuardOutcome::Restarted,
       {"clear alive", "remove marker", "restart --start-hidden --fresh-webview-profile"}},
      {"a fresh-profile run never restarts again",
       {.page_reports_after = {}, .fresh_profile = true, .arguments = {"--fresh-webview-profile"}},
       GuardOutcome::LeftLoudly,
       then(kRebuildMain, {"message", "exit 1"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = run_guard(c.scenario);
    EXPECT_EQ(run.outcome, c.outcome);
    EXPECT_EQ(run.journal, c.journal);
  }
}

TEST(WindowGuard, ASlowStartupDoesNotTakeAHealthyWindowForDead) {
  // The page cannot report in while the start-up holds the main thread; it
  // does a moment after the start-up has finished.
  auto run = run_guard({.startup_takes = 60s, .page_reports_after = {61s}});
  EXPECT_EQ(run.outcome, GuardOutcome::ReportedIn);
  EXPECT_EQ(run.journal, Journal{});
}

TEST(WindowGuard, LeavesWithTheBilingualBoxOnAFreshProfile) {
  LogCapture logs;
  auto run = run_guard({.page_reports_after = {}, .fresh_profile = true});
  ASSERT_TRUE(run.message);
  EXPECT_EQ(run.message->title, "Parlavo");
  EXPECT_EQ(run.message->kind, fw::MessageBox::Kind::Error);
  EXPECT_EQ(run.message->text,
            "Parlavo konnte kein Fenster erzeugen und beendet sich. Ein Neustart von Windows behebt das in der "
            "Regel.\n\nParlavo could not create its window and will close. Restarting Windows usually fixes this.");
  // Only error lines are compared here; the rebuild that stays silent in between adds none at this
  // level.
  EXPECT_EQ(logs.messages(std::string(kWindowGuardTarget), spdlog::level::err),
            (std::vector<std::string>{
                "window guard: no sign of life from the main window's webview after 12s; rebuilding it",
                "window guard: no window could be created at all; leaving loudly"}));
}

TEST(WindowGuard, LogsEachWayOut) {
  struct Case {
    std::string name;
    Scenario scenario;
    std::vector<std::string> lines;  // info and above, in order
  };
  // The line about rebuilding is logged before the main thread is asked, so it appears even when
  // no answer comes. A failed build puts the host's own error text, here "no web process", after
  // the colon.
  const std::vector<Case> cases = {
      {"reported in", {.page_reports_after = {1s}}, {"window guard: the main window's webview reported in"}},
      {"rebuilt",
       {.page_reports_after = {std::nullopt, 1s}},
       {"window guard: no sign of life from the main window's webview after 12s; rebuilding it",
        "window guard: the rebuilt main window is alive; the first build had died silently",
        "window guard: overlay and notice windows rebuilt: true"}},
      {"no answer",
       {.page_reports_after = {}, .main_thread_answers = false},
       {"window guard: no sign of life from the main window's webview after 12s; rebuilding it",
        "window guard: the main thread did not answer; nothing left to rebuild on",
        "window guard: the normal WebView2 profile appears stuck; restarting on a fresh one",
        "window guard: restarting with --fresh-webview-profile; a Windows restart frees the normal profile"}},
      {"rebuild fails",
       {.page_reports_after = {}, .rebuild_fails = true},
       {"window guard: no sign of life from the main window's webview after 12s; rebuilding it",
        "window guard: the rebuild itself failed: no web process",
        "window guard: the normal WebView2 profile appears stuck; restarting on a fresh one",
        "window guard: restarting with --fresh-webview-profile; a Windows restart frees the normal profile"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    run_guard(c.scenario);
    EXPECT_EQ(logs.at_least(spdlog::level::info), c.lines);
  }
}

TEST(WindowGuard, AFailedRestartLeavesLoudly) {
  FakeDesktop desktop({.page_reports_after = {}});
  auto ops = desktop.ops();
  // Replaces the fake restart, so the attempt itself leaves no journal entry. The marker has
  // already been removed when the restart fails, and the guard goes on to the message and the
  // exit.
  ops.restart = [](const std::vector<std::string>&) -> Status { return fail("exec failed"); };
  EXPECT_EQ(watch_main_window(ops, desktop.config()), GuardOutcome::LeftLoudly);
  EXPECT_EQ(desktop.journal, then(kRebuildMain, {"remove marker", "message", "exit 1"}));
}

TEST(WindowGuard, AStopBeforeTheEndOfTheStartupEndsTheGuard) {
  FakeDesktop desktop({.page_reports_after = {}});
  auto ops = desktop.ops();
  // False stands for a stop during the wait; the guard then has to leave without touching a
  // window.
  ops.wait_for_startup_finished = [](std::stop_token) { return false; };
  EXPECT_EQ(watch_main_window(ops, desktop.config()), GuardOutcome::Stopped);
  EXPECT_TRUE(desktop.journal.empty());
}

TEST(WindowGuard, AStopEndsTheRealWaitForTheFirstSignOfLife) {
  FakeDesktop desktop({.page_reports_after = {}});
  auto ops = desktop.ops();
  WindowGuardConfig config;  // the real clock and sleep
  // An hour, so the test ends in good time only if the stop itself wakes the wait. The start-up
  // callback is still the fake one and returns true at once, which leads straight into that wait.
  config.limits.first_sign_of_life = std::chrono::hours(1);
  std::optional<GuardOutcome> outcome;
  std::jthread guard([&](std::stop_token stop) { outcome = watch_main_window(ops, config, stop); });
  guard.request_stop();
  // The guard's thread writes outcome, so it may be read only after the join.
  guard.join();
  EXPECT_EQ(outcome, GuardOutcome::Stopped);
  EXPECT_TRUE(desktop.journal.empty());
}

// The jobs on a real main loop.
TEST(RunOnMainAndWait, RunsTheJobOnTheLoopsThreadAndWaitsForIt) {
  std::promise<MainLoop*> started;
  std::thread main([&] {
    GMainContext* context = g_main_context_new();
    {
      // The inner block ends the loop before its context is released.
      MainLoop loop(context);
      // The pointer is handed over from inside a job, so the test goes on only once the loop is
      // running and can serve run_on_main_and_wait.
      loop.post_to_main([&] { started.set_value(&loop); });
      loop.run();
    }
    g_main_context_unref(context);
  });
  MainLoop* loop = started.get_future().get();
  std::thread::id ran_on;
  EXPECT_TRUE(run_on_main_and_wait(*loop, [&] { ran_on = std::this_thread::get_id(); }, 10s));
  EXPECT_EQ(ran_on, main.get_id());
  // Posted so that quit() runs on the loop's own thread; without it run() would not return and the
  // join would hang.
  loop->post_to_main([loop] { loop->quit(); });
  main.join();
}

TEST(RunOnMainAndWait, GivesUpOnABusyLoopAndTheJobStillRunsLater) {
  GMainContext* context = g_main_context_new();
  {
    MainLoop loop(context);  // this thread's loop, not running while we wait
    // Shared with the job, which outlives the call that gave up on it and sets the flag later.
    auto ran = std::make_shared<bool>(false);
    // The loop is not pumped during these 20ms, so the wait has to time out. The job stays queued,
    // and the pump below runs it on this thread.
    EXPECT_FALSE(run_on_main_and_wait(loop, [ran] { *ran = true; }, 20ms));
    while (!*ran) loop.pump();
  }
  g_main_context_unref(context);
}

// A restart replaces the process by the same executable with the arguments.
TEST(RestartByExec, StartsThisExecutableWithTheArguments) {
  // The variable survives the exec, so the new copy of this test ends here instead of forking and
  // restarting without end.
  if (std::getenv("PARLAVO_SHELL_EXEC_PROBE")) GTEST_SKIP() << "started by the exec";
  testing::TempDir dir;
  const auto output = dir.path() / "out.txt";
  const pid_t child = ::fork();
  if (child == 0) {
    ::setenv("PARLAVO_SHELL_EXEC_PROBE", "1", 1);
    // The redirected stdout stays open across the exec, so what the new process prints lands in
    // the file.
    std::freopen(output.c_str(), "w", stdout);
    // Comes back only if the exec failed. The child then exits with 3, which the parent can tell
    // from the 0 of a run whose one test was skipped.
    auto restarted = restart_by_exec({"--gtest_filter=RestartByExec.*", "--gtest_brief=0"});
    std::fprintf(stderr, "%s\n", restarted.error().message.c_str());
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::stringstream text;
  text << std::ifstream(output).rdbuf();
  // A count of one shows that the filter argument arrived, as the program holds more tests than
  // this.
  EXPECT_NE(text.str().find("Running 1 test"), std::string::npos) << text.str();
}

}  // namespace
}  // namespace parlavo::shell
