#pragma once

// Starts tests/support/fieldapp (a GTK window with one text field), or its Qt
// counterpart tests/support/qtfield, on a test desktop, brings it to the
// front and reads what arrived in its field. On the X11 desktop it needs
// DISPLAY and a window manager (scripts/test-env/20-desktop.sh), for AT-SPI
// clients also the accessibility bus (scripts/test-env/25-atspi.sh); on the
// KWin desktop (scripts/test-env/40-kwin.sh) it runs as a native Wayland
// client there, whatever the test's own environment.

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/error.hpp"

namespace parlavo::test {

enum class FieldKind { entry, text_view, password };
enum class FieldToolkit { gtk, qt };
enum class TestDesktop { x11, kwin, sway };

struct FieldAppOptions {
  FieldKind kind = FieldKind::entry;
  std::string text{};                              // the field's text at start
  std::optional<std::pair<int, int>> selection{};  // [start, end) in characters
  std::string title = "fieldapp";
  FieldToolkit toolkit = FieldToolkit::gtk;
  TestDesktop desktop = TestDesktop::x11;
  // The field never takes the keyboard focus (fieldapp only); start() then
  // waits for the window alone.
  bool focusable = true;
};

// The environment a client of the KWin test desktop runs in: the test's own
// with the desktop's runtime folder, Wayland socket, XWayland display and
// session bus in place of the X11 desktop's. An error when that desktop does
// not run.
Result<std::vector<std::string>> kwin_client_environment();

// The same for the sway test desktop (scripts/test-env/45-sway.sh).
Result<std::vector<std::string>> sway_client_environment();
// The same for the GNOME Shell test desktop (scripts/test-env/50-gnome.sh).
Result<std::vector<std::string>> gnome_client_environment();
// Makes this whole process a client of the desktop whose environment is
// given (one of the above); false when that desktop does not run.
bool enter_client_environment(const Result<std::vector<std::string>>& environment);

// Loads and starts a KWin script on the KWin test desktop; it runs
// asynchronously, so the caller waits for what it does, then unloads it by
// the name returned.
Result<std::string> kwin_run_script(const std::string& source);
void kwin_unload_script(const std::string& name);

class FieldApp {
 public:
  using Timeout = std::chrono::milliseconds;

  // Starts the application, waits until its window is shown and its field has
  // the keyboard focus.
  static Result<std::unique_ptr<FieldApp>> start(const FieldAppOptions& options, Timeout timeout = Timeout(10000));

  ~FieldApp();
  FieldApp(const FieldApp&) = delete;
  FieldApp& operator=(const FieldApp&) = delete;

  pid_t pid() const { return pid_; }
  // The X window id of its toplevel; 0 on Wayland, which has no global ids.
  unsigned long window() const { return window_; }
  static std::string executable_path(FieldToolkit toolkit = FieldToolkit::gtk);

  // Activates the window unless the field already has the focus, and waits
  // for the field's focus-in.
  Status focus(Timeout timeout = Timeout(5000));

  // Asks for the text (SIGUSR1) and returns the answer.
  Result<std::string> read_text(Timeout timeout = Timeout(5000));

  // Waits until the field's text equals `expected` (it may already); the
  // error names the last text the field showed.
  Status wait_for_text(const std::string& expected, Timeout timeout = Timeout(5000));

  // The last text the field reported (its start text before any change).
  const std::string& last_text() const { return last_text_; }

 private:
  struct Message {
    std::string kind;
    std::string payload;
  };

  FieldApp(pid_t pid, int out_fd, std::string text, TestDesktop desktop)
      : pid_(pid), out_fd_(out_fd), desktop_(desktop), last_text_(std::move(text)) {}

  // Reads the next message, waiting until the deadline; nothing on a time-out
  // or when the application ended.
  std::optional<Message> next(std::chrono::steady_clock::time_point deadline);
  void note(const Message& message);
  void drain();

  pid_t pid_;
  int out_fd_;
  TestDesktop desktop_;
  bool ready_ = false;
  unsigned long window_ = 0;
  bool focused_ = false;
  std::string last_text_;
  std::string buffer_;
};

}  // namespace parlavo::test
