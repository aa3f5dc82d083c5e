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

// Points DISPLAY at `value` while it lives.
class DisplayVariable {
 public:
  explicit DisplayVariable(const char* value) {
    if (const char* old = std::getenv("DISPLAY")) saved_ = old;
    ::setenv("DISPLAY", value, 1);
  }
  ~DisplayVariable() {
    if (saved_) {
      ::setenv("DISPLAY", saved_->c_str(), 1);
    } else {
      ::unsetenv("DISPLAY");
    }
  }
  DisplayVariable(const DisplayVariable&) = delete;
  DisplayVariable& operator=(const DisplayVariable&) = delete;

 private:
  std::optional<std::string> saved_;
};

TEST(UserInputIdle, NothingWithoutADisplayAndTriesAgainLater) {
  std::optional<XvfbServer> server;  // outlives the connection to it
  platform::x11::X11InputIdle idle;
  {
    DisplayVariable none(":0.99-no-such-display");
    EXPECT_EQ(idle.idle_ms(), std::nullopt);
  }
  // The display that was not there comes up: the next question reaches it.
  server.emplace();
  ASSERT_TRUE(server->running());
  EXPECT_TRUE(idle.idle_ms().has_value());
}

TEST(UserInputIdle, GrowsWithoutInputAndRestartsOnInputOverOneConnection) {
  XvfbServer server;
  ASSERT_TRUE(server.running());
  platform::x11::X11InputIdle idle;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto before = idle.idle_ms();
  ASSERT_TRUE(before.has_value());
  EXPECT_GE(*before, 200U);

  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  XTestFakeMotionEvent(display, 0, 10, 10, CurrentTime);
  XSync(display, False);
  XCloseDisplay(display);
  // The connection of the first question answers the next ones: with
  // DISPLAY naming nothing, a new connection could not be opened.
  DisplayVariable none(":0.99-no-such-display");
  const auto after = idle.idle_ms();
  ASSERT_TRUE(after.has_value());
  EXPECT_LT(*after, *before);
  EXPECT_TRUE(idle.idle_ms().has_value());
}

}  // namespace
}  // namespace parlavo::transcription
