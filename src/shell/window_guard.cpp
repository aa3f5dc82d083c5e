/*
 * Watches whether the main window's page comes to life and takes stronger and stronger steps if it
 * does not: rebuild the window, then restart on a fresh profile, then show a message and exit.
 * Guard::run drives this on the calling thread, which it blocks; window work goes to the main
 * thread as jobs with a time limit. A requested stop ends the polling early. The free functions at
 * the end provide the argument list, the wait for a main-loop job and a restart that replaces the
 * process.
 */
#include "shell/window_guard.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>

#include <spdlog/spdlog.h>

#include "runtime/log.hpp"
#include "runtime/main_loop.hpp"
#include "shell/main_window.hpp"

namespace parlavo::shell {
namespace {

constexpr std::string_view kWindowGuardTarget = "parlavo_app_lib::window_guard";
constexpr std::array<std::string_view, 2> kOverlayLabels = {"recording_overlay", "notice_overlay"};

using std::chrono::milliseconds;

double in_seconds(milliseconds duration) { return std::chrono::duration<double>(duration).count(); }

class Guard {
 public:
  Guard(const WindowGuardOps& ops, const WindowGuardConfig& config, std::stop_token stop)
      : ops_(ops),
        config_(config),
        limits_(config.limits),
        stop_(std::move(stop)),
        logger_(log::get(kWindowGuardTarget)) {}

  GuardOutcome run() {
    // The clock starts when the start-up has finished: the page and its sign
    // of life both run on the main loop, which the start-up holds until then,
    // so a slow start-up must not count against the page.
    if (!ops_.wait_for_startup_finished(stop_)) return GuardOutcome::Stopped;
    const bool reported_in = wait_for_life(limits_.first_sign_of_life);
    // wait_for_life returns false for a stop as well as for silence, so the stop is checked before
    // the answer is used; otherwise a shutdown would start a rebuild.
    if (stop_.stop_requested()) return GuardOutcome::Stopped;
    if (reported_in) {
      logger_->info("window guard: the main window's webview reported in");
      return GuardOutcome::ReportedIn;
    }
    logger_->error("window guard: no sign of life from the main window's webview after {}s; rebuilding it",
                   in_seconds(limits_.first_sign_of_life));
    // Cleared before the rebuild, so that the second wait does not take an earlier sign of life
    // for one from the new window.
    ops_.clear_main_window_alive();
    if (!rebuild_main()) return last_resort();
    const bool rebuilt_alive = wait_for_life(limits_.rebuilt_sign_of_life);
    if (stop_.stop_requested()) return GuardOutcome::Stopped;
    if (!rebuilt_alive) return last_resort();
    logger_->warn("window guard: the rebuilt main window is alive; the first build had died silently");
    const bool rebuilt = rebuild_overlays();
    logger_->info("window guard: overlay and notice windows rebuilt: {}", rebuilt);
    return GuardOutcome::RebuiltAlive;
  }

 private:
  // A stop cuts the real sleep short.
  void sleep(milliseconds duration) const {
    if (config_.sleep) {
      config_.sleep(duration);
      return;
    }
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    never.wait_for(lock, stop_, duration, [] { return false; });
  }

  // Polls `done` until it holds or `limit` has passed, then asks once more;
  // gives up when stopped.
  bool poll_until(milliseconds limit, milliseconds poll, const std::function<bool()>& done) const {
    const auto deadline = config_.clock->now() + limit;
    while (!done()) {
      const auto now = config_.clock->now();
      if (stop_.stop_requested()) return false;
      if (now >= deadline) return done();
      // The last sleep is cut to the time left: with a limit of 1000 ms and a poll of 300 ms the
      // sleeps are about 300, 300, 300 and 100 ms. Rounding up matters for a rest of 0.4 ms, which
      // would otherwise become a sleep of 0 ms and a busy loop.
      sleep(std::min(poll, std::chrono::ceil<milliseconds>(deadline - now)));
    }
    return true;
  }

  bool wait_for_life(milliseconds limit) const {
    return poll_until(limit, limits_.life_poll, [this] { return ops_.main_window_alive(); });
  }

  bool wait_gone(milliseconds limit, const std::function<bool()>& gone) const {
    return poll_until(limit, limits_.gone_poll, gone);
  }

  bool rebuild_main() const {
    // The job takes copies of ops and the logger: if the wait gives up, the job may still run
    // after this guard is gone.
    const bool destroyed = ops_.run_on_main(
        [ops = ops_, logger = logger_] {
          if (!ops.window_exists(kMainWindowLabel)) return;
          if (auto done = ops.destroy_window(kMainWindowLabel); !done)
            logger->warn("window guard: the dead main window would not be destroyed: {}", done.error().message);
        },
        limits_.job_answer);
    if (!destroyed) {
      logger_->error("window guard: the main thread did not answer; nothing left to rebuild on");
      return false;
    }
    // The result is not used: the build is tried even if the old window is still there when the
    // time is up.
    wait_gone(limits_.main_window_gone, [this] { return !ops_.window_exists(kMainWindowLabel); });

    // The job's result outlives a wait that gave up.
    auto built = std::make_shared<std::atomic<bool>>(false);
    const bool answered = ops_.run_on_main(
        [ops = ops_, logger = logger_, built] {
          if (auto done = ops.build_main_window(); !done) {
            logger->error("window guard: the rebuild itself failed: {}", done.error().message);
            return;
          }
          built->store(true);
        },
        limits_.job_answer);
    // Both are needed: a job that ran but failed leaves built at false, and a job that did not
    // answer in time counts as failed even if it builds the window later.
    return answered && built->load();
  }

  bool rebuild_overlays() const {
    ops_.run_on_main(
        [ops = ops_, logger = logger_] {
          for (std::string_view label : kOverlayLabels) {
            if (!ops.window_exists(label)) continue;
            if (auto done = ops.destroy_window(label); !done)
              logger->warn("window guard: the dead '{}' window would not be destroyed: {}", label,
                           done.error().message);
          }
        },
        limits_.job_answer);
    wait_gone(limits_.overlays_gone, [this] {
      return std::ranges::none_of(kOverlayLabels, [this](std::string_view label) { return ops_.window_exists(label); });
    });
    // True says that the job was answered in time, not that each overlay was built.
    return ops_.run_on_main([ops = ops_] { ops.rebuild_overlays(); }, limits_.job_answer);
  }

  GuardOutcome last_resort() const {
    // A run already on a fresh profile does not try another restart, which keeps a machine where
    // no window can be built from restarting over and over.
    if (config_.fresh_profile) return leave_loudly();
    return restart_on_fresh_profile();
  }

  GuardOutcome restart_on_fresh_profile() const {
    logger_->error("window guard: the normal WebView2 profile appears stuck; restarting on a fresh one");
    // The next run must not take this one for a crash.
    ops_.remove_running_marker();
    const auto arguments = fresh_profile_arguments(config_.arguments);
    logger_->warn("window guard: restarting with {}; a Windows restart frees the normal profile",
                  kFreshProfileArgument);
    if (auto restarted = ops_.restart(arguments); !restarted) {
      logger_->error("window guard: the restart failed: {}", restarted.error().message);
      return leave_loudly();
    }
    return GuardOutcome::Restarted;
  }

  GuardOutcome leave_loudly() const {
    logger_->error("window guard: no window could be created at all; leaving loudly");
    ops_.show_message({.title = "Parlavo", .text = std::string(kNoWindowText), .kind = fw::MessageBox::Kind::Error});
    ops_.exit(1);
    return GuardOutcome::LeftLoudly;
  }

  const WindowGuardOps& ops_;
  const WindowGuardConfig& config_;
  const WindowGuardLimits& limits_;
  std::stop_token stop_;
  std::shared_ptr<spdlog::logger> logger_;
};

}  // namespace

std::vector<std::string> fresh_profile_arguments(std::vector<std::string> arguments) {
  if (std::ranges::find(arguments, kFreshProfileArgument) == arguments.end())
    arguments.emplace_back(kFreshProfileArgument);
  return arguments;
}

GuardOutcome watch_main_window(const WindowGuardOps& ops, const WindowGuardConfig& config, std::stop_token stop) {
  return Guard(ops, config, std::move(stop)).run();
}

// Posts the job and waits up to timeout for it; false means only that it has not finished yet. The
// job is not withdrawn and can still run later, so it must own what it uses, and the shared State
// stays alive through the copy in the posted function.
bool run_on_main_and_wait(MainLoop& loop, std::function<void()> job, std::chrono::milliseconds timeout) {
  struct State {
    std::mutex mutex;
    std::condition_variable done_changed;
    bool done = false;
  };
  auto state = std::make_shared<State>();
  loop.post_to_main([state, job = std::move(job)] {
    job();
    {
      std::lock_guard lock(state->mutex);
      state->done = true;
    }
    state->done_changed.notify_all();
  });
  std::unique_lock lock(state->mutex);
  return state->done_changed.wait_for(lock, timeout, [&] { return state->done; });
}

Status restart_by_exec(const std::vector<std::string>& arguments) {
  std::error_code ec;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("the running executable could not be found: " + ec.message());
  std::vector<std::string> words{executable.string()};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // argv points into the strings of words, so words must stay unchanged from here until execv.
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  // A successful execv replaces the process without running destructors, so log lines still
  // buffered would be lost.
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
  ::execv(words.front().c_str(), argv.data());
  return fail(std::string("exec failed: ") + std::strerror(errno));
}

}  // namespace parlavo::shell
