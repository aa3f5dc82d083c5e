// The time since the user's last input, asked of a real X server (Xvfb).

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "platform/x11/input_idle.hpp"

extern char** environ;

namespace parlavo::transcription {
namespace {

// A private Xvfb on the first free display; DISPLAY points at it while it
// runs.
class XvfbServer {
 public:
  XvfbServer() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    const std::string fd = std::to_string(fds[1]);
    // -noreset: a server that resets when its last client leaves refuses
    // the next connection for a moment.
    const char* argv[] = {"Xvfb",  "-displayfd", fd.c_str(), "-nolisten",  "tcp",
                          "-noreset", "-screen",  "0",        "320x240x24", nullptr};
    if (::posix_spawnp(&pid_, "Xvfb", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) pid_ = -1;
    ::close(fds[1]);
    std::string number;
    char c = 0;
    while (pid_ > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (!number.empty()) {
      display_ = ":" + number;
      if (const char* old = std::getenv("DISPLAY")) old_display_ = old;
      ::setenv("DISPLAY", display_.c_str(), 1);
    }
  }
  ~XvfbServer() {
    if (old_display_) {
      ::setenv("DISPLAY", old_display_->c_str(), 1);
    } else {
      ::unsetenv("DISPLAY");
    }
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  bool running() const { return !display_.empty(); }

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::optional<std::string> old_display_;
};

TEST(UserInputIdle, NothingWithoutADisplay) {
  const char* old = std::getenv("DISPLAY");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("DISPLAY", ":0.99-no-such-display", 1);
  EXPECT_EQ(platform::x11::x11_input_idle_ms(), std::nullopt);
  if (saved) {
    ::setenv("DISPLAY", saved->c_str(), 1);
  } else {
    ::unsetenv("DISPLAY");
  }
}

TEST(UserInputIdle, GrowsWithoutInputAndRestartsOnInput) {
  XvfbServer server;
  ASSERT_TRUE(server.running());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto before = platform::x11::x11_input_idle_ms();
  ASSERT_TRUE(before.has_value());
  EXPECT_GE(*before, 200U);

  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  XTestFakeMotionEvent(display, 0, 10, 10, CurrentTime);
  XSync(display, False);
  XCloseDisplay(display);
  const auto after = platform::x11::x11_input_idle_ms();
  ASSERT_TRUE(after.has_value());
  EXPECT_LT(*after, *before);
}

}  // namespace
}  // namespace parlavo::transcription
