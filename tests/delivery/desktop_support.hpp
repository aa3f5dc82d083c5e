#pragma once
// What the delivery tests under the test display share: the guard that skips
// them without a desktop, and running the tools that drive it from outside
// (xdotool, xclip).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace parlavo::test {

// Without the desktop (scripts/test-env/20-desktop.sh and 25-atspi.sh) the
// suites skip on a developer machine and fail under CI.
#define PARLAVO_REQUIRE_DESKTOP()                                                                    \
  do {                                                                                               \
    const char* flag = std::getenv("PARLAVO_TEST_DISPLAY");                                          \
    if (!flag || std::string_view(flag) != "1") {                                                    \
      const char* ci = std::getenv("CI");                                                            \
      if (ci && std::string_view(ci) == "true") FAIL() << "PARLAVO_TEST_DISPLAY is not set under CI"; \
      GTEST_SKIP() << "no test display (source scripts/test-env/20-desktop.sh)";                     \
    }                                                                                                \
  } while (0)

struct ToolRun {
  int exit_code = -1;
  std::string out;
};

// Runs a tool with `input` on its standard input (none: /dev/null) and
// returns its exit code and, with `capture`, its standard output (else
// discarded with its error output: xclip -i stays in the background to serve
// the selection and would hold a captured output open, or the test runner's
// own, which then waits for it past the test's end).
inline ToolRun run_tool_output(const std::vector<std::string>& args, std::optional<std::string> input = {},
                               bool capture = true) {
  int out_pipe[2], in_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(in_pipe, O_CLOEXEC) != 0) return {};
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input) {
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (capture) {
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  } else {
    // A tool left serving the selection outlives the test: it must hold none
    // of the test's descriptors, or ctest waits for it on the output pipe.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  }
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(in_pipe[0]);
  ToolRun run;
  if (rc == 0) {
    if (input) {
      std::string_view rest = *input;
      while (!rest.empty()) {
        const ssize_t n = ::write(in_pipe[1], rest.data(), rest.size());
        if (n <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(n));
      }
    }
    ::close(in_pipe[1]);
    in_pipe[1] = -1;
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(out_pipe[0], chunk, sizeof chunk)) > 0) run.out.append(chunk, static_cast<std::size_t>(n));
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  if (in_pipe[1] >= 0) ::close(in_pipe[1]);
  ::close(out_pipe[0]);
  return run;
}

inline int run_tool(const std::vector<std::string>& args) { return run_tool_output(args, {}, false).exit_code; }

// The clipboard of the test display, read and written by xclip.
inline std::string clipboard_text() { return run_tool_output({"xclip", "-selection", "clipboard", "-o"}).out; }

// Waits until the clipboard serves `text` (10 s at most).
inline bool clipboard_serves(const std::string& text) {
  using namespace std::chrono_literals;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (clipboard_text() != text) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Puts `text` on the clipboard and returns once this call's xclip serves it
// (-1 when it never does). xclip takes the clipboard in a background child
// after it returns, so an xclip an earlier test left serving the same words
// could answer meanwhile and then lose the clipboard to ours in the middle
// of the test: a text of this call's own goes first, which ends any earlier
// owner.
inline int set_clipboard_text(const std::string& text) {
  static std::atomic<unsigned> calls{0};
  const std::string own = "clipboard of test " + std::to_string(::getpid()) + "-" + std::to_string(calls++);
  for (const std::string& each : {own, text}) {
    const int code = run_tool_output({"xclip", "-selection", "clipboard", "-i"}, each, false).exit_code;
    if (code != 0) return code;
    if (!clipboard_serves(each)) return -1;
  }
  return 0;
}

// Activates the visible window whose title matches the regular expression,
// once the window manager has taken it on: xdotool cannot activate a window
// that has no desktop yet, and a loaded machine shows the window first.
inline bool activate_window_titled(const std::string& title,
                                   std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto activate = [&] {
    return run_tool({"xdotool", "search", "--sync", "--onlyvisible", "--name", title, "windowactivate", "--sync"}) ==
           0;
  };
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool active = activate();
  while (!active && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    active = activate();
  }
  return active;
}

// A program left running in the background (its output discarded) until the
// object ends it with every process it started (a process group of its own:
// a browser leaves helpers behind otherwise). One that does not end within a
// few seconds (an editor asking to save its changes) is killed.
// A Firefox profile that starts on the page it is given: no first-run pages,
// questions, updates or telemetry.
inline void write_firefox_profile(const std::filesystem::path& profile) {
  std::filesystem::create_directories(profile);
  std::ofstream(profile / "user.js") << "user_pref(\"browser.shell.checkDefaultBrowser\", false);\n"
                                        "user_pref(\"browser.aboutwelcome.enabled\", false);\n"
                                        "user_pref(\"browser.startup.homepage_override.mstone\", \"ignore\");\n"
                                        "user_pref(\"startup.homepage_welcome_url\", \"\");\n"
                                        "user_pref(\"datareporting.policy.dataSubmissionEnabled\", false);\n"
                                        "user_pref(\"toolkit.telemetry.reportingpolicy.firstRun\", false);\n"
                                        "user_pref(\"app.update.disabledForTesting\", true);\n"
                                        "user_pref(\"browser.sessionstore.resume_from_crash\", false);\n";
}

class BackgroundProgram {
 public:
  explicit BackgroundProgram(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    if (::posix_spawnp(&pid_, argv[0], &actions, &attributes, argv.data(), environ) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~BackgroundProgram() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;
  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

}  // namespace parlavo::test
