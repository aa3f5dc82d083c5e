#pragma once
// The window guard: a thread that waits for the main window's page to report
// in. Without a sign of life it destroys and rebuilds the main window; if the
// rebuilt one stays silent too, it restarts the application on a fresh
// web-view profile, and on a fresh-profile run it tells the user and ends the
// application. Every window operation is a job posted to the main thread, and
// every wait is bounded.

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "framework/services/interfaces.hpp"
#include "runtime/clock.hpp"
#include "runtime/error.hpp"

namespace parlavo {
class MainLoop;
}

namespace parlavo::shell {

inline constexpr std::string_view kFreshProfileArgument = "--fresh-webview-profile";

struct WindowGuardLimits {
  // From the end of the start-up: the page cannot report in while the
  // start-up holds the main thread.
  std::chrono::milliseconds first_sign_of_life{12'000};
  // Per job posted to the main thread (the rebuild hands its result with
  // its answer).
  std::chrono::milliseconds job_answer{10'000};
  std::chrono::milliseconds main_window_gone{5'000};
  std::chrono::milliseconds rebuilt_sign_of_life{8'000};
  std::chrono::milliseconds overlays_gone{3'000};
  std::chrono::milliseconds life_poll{200};
  std::chrono::milliseconds gone_poll{100};
};

// What the guard reaches; each runs on the guard's thread unless it says
// otherwise.
struct WindowGuardOps {
  // Blocks until the start-up has finished; false when `stop` came first.
  std::function<bool(std::stop_token)> wait_for_startup_finished;
  std::function<bool()> main_window_alive;
  std::function<void()> clear_main_window_alive;
  // Posts `job` to the main thread and waits up to the time given for it to
  // have run; false when it could not be posted or did not run in time.
  std::function<bool(std::function<void()>, std::chrono::milliseconds)> run_on_main;
  std::function<bool(std::string_view label)> window_exists;
  // Main thread.
  std::function<Status(std::string_view label)> destroy_window;
  // Main thread: the main window as at start (hidden).
  std::function<Status()> build_main_window;
  // Main thread: the recording overlay, then the notice overlay.
  std::function<void()> rebuild_overlays;
  std::function<void()> remove_running_marker;
  // Starts this executable again with the arguments (program path
  // excluded) in place of this process; returns only on failure.
  std::function<Status(const std::vector<std::string>&)> restart;
  // Blocks until the user has closed the box.
  std::function<void(const fw::MessageBox&)> show_message;
  // Asks the application to end with the status (the exit event runs).
  std::function<void(int)> exit;
};

struct WindowGuardConfig {
  WindowGuardLimits limits;
  // This run was started with --fresh-webview-profile.
  bool fresh_profile = false;
  // The command line after the program path, as recorded at start.
  std::vector<std::string> arguments;
  std::shared_ptr<const Clock> clock = make_system_clock();
  std::function<void(std::chrono::milliseconds)> sleep;  // null: the real clock
};

enum class GuardOutcome { ReportedIn, RebuiltAlive, Restarted, LeftLoudly, Stopped };

// The restart's arguments: `arguments` with --fresh-webview-profile added
// unless it is there already.
std::vector<std::string> fresh_profile_arguments(std::vector<std::string> arguments);

inline constexpr std::string_view kNoWindowText =
    "Parlavo konnte kein Fenster erzeugen und beendet sich. Ein Neustart von Windows behebt das in der "
    "Regel.\n\nParlavo could not create its window and will close. Restarting Windows usually fixes this.";

// The body of the thread "window-guard". Returns when the guard is done, or
// soon after `stop` is requested; a restart that works does not return.
GuardOutcome watch_main_window(const WindowGuardOps& ops, const WindowGuardConfig& config, std::stop_token stop = {});

// run_on_main for a real loop: posts the job and waits for it on a
// condition variable. A job that runs after the wait gave up still runs.
bool run_on_main_and_wait(MainLoop& loop, std::function<void()> job, std::chrono::milliseconds timeout);

// restart for a real process: replaces this process by a new start of the
// running executable with `arguments`.
Status restart_by_exec(const std::vector<std::string>& arguments);

}  // namespace parlavo::shell
