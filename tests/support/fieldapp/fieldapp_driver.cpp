/*
 * Starts small text-field programs as child processes on one of the test desktops and follows what
 * they report through a pipe. The environment functions turn the test desktops' own variables into
 * the ones a client of that desktop reads, and a started program gets that list. After that
 * everything rests on one loop: next() cuts whole messages out of buffer_, and note() folds each
 * into ready_, window_, focused_ and last_text_. Starting, focusing and the text waits repeat
 * these two until their condition holds or a deadline passes. The window must be reported ready
 * before focus() runs, since on X11 the window is activated by the id in that message.
 */
#include "tests/support/fieldapp_driver.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string_view>
#include <vector>

#include "tests/support/fieldapp/process.hpp"

namespace parlavo::test {
namespace {

using SteadyClock = std::chrono::steady_clock;

const char* kind_argument(FieldKind kind) {
  switch (kind) {
    case FieldKind::entry:
      return "entry";
    case FieldKind::text_view:
      return "text";
    case FieldKind::password:
      return "password";
  }
  // Reached only for a value outside the enumerators. With no default case above, the compiler can
  // still warn when a new kind is not handled.
  return "entry";
}

using process::own_environment;
using process::set_variable;

Result<pid_t> spawn(const std::vector<std::string>& args, int stdout_fd,
                    const std::vector<std::string>& env = own_environment()) {
  return process::spawn(args, env, -1, stdout_fd);
}

// Runs a command to its end; an error unless it exits with 0.
Status run_to_end(const std::vector<std::string>& args) {
  auto pid = spawn(args, -1);
  if (!pid) return std::unexpected(pid.error());
  int status = 0;
  ::waitpid(*pid, &status, 0);
  // The exit code has a meaning only after a normal exit, so WIFEXITED is asked first; a command
  // ended by a signal counts as failed too.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return fail(args[0] + " failed");
  return {};
}

// Reads a variable of any of the desktops, not just KWin's. An unset one becomes an empty string,
// because a std::string must not be built from a null pointer.
std::string kwin_variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

// Starts from the process's own environment, so unrelated variables such as PATH stay, and
// replaces those that decide which desktop and session bus a client reaches.
Result<std::vector<std::string>> kwin_client_environment() {
  if (kwin_variable("PARLAVO_TEST_KWIN") != "1") return fail("the KWin test desktop does not run (40-kwin.sh)");
  auto env = own_environment();
  set_variable(env, "XDG_RUNTIME_DIR", kwin_variable("PARLAVO_TEST_KWIN_RUNTIME_DIR"));
  set_variable(env, "WAYLAND_DISPLAY", kwin_variable("PARLAVO_TEST_KWIN_WAYLAND_DISPLAY"));
  set_variable(env, "DISPLAY", kwin_variable("PARLAVO_TEST_KWIN_X11_DISPLAY"));
  set_variable(env, "DBUS_SESSION_BUS_ADDRESS", kwin_variable("PARLAVO_TEST_KWIN_BUS"));
  set_variable(env, "XDG_SESSION_TYPE", "wayland");
  set_variable(env, "XDG_CURRENT_DESKTOP", "KDE");
  return env;
}

Result<std::vector<std::string>> sway_client_environment() {
  if (kwin_variable("PARLAVO_TEST_SWAY") != "1") return fail("the sway test desktop does not run (45-sway.sh)");
  auto env = own_environment();
  set_variable(env, "XDG_RUNTIME_DIR", kwin_variable("PARLAVO_TEST_SWAY_RUNTIME_DIR"));
  set_variable(env, "WAYLAND_DISPLAY", kwin_variable("PARLAVO_TEST_SWAY_WAYLAND_DISPLAY"));
  set_variable(env, "SWAYSOCK", kwin_variable("PARLAVO_TEST_SWAY_SOCK"));
  set_variable(env, "DBUS_SESSION_BUS_ADDRESS", kwin_variable("PARLAVO_TEST_SWAY_BUS"));
  set_variable(env, "XDG_SESSION_TYPE", "wayland");
  set_variable(env, "XDG_CURRENT_DESKTOP", "sway");
  // The copied environment may still name the X display the tests run on. Without the entry a
  // client cannot fall back to that display and open its window outside sway.
  env.erase(std::remove_if(env.begin(), env.end(), [](const std::string& e) { return e.starts_with("DISPLAY="); }),
            env.end());
  return env;
}

Result<std::vector<std::string>> gnome_client_environment() {
  if (kwin_variable("PARLAVO_TEST_GNOME") != "1") return fail("the GNOME test desktop does not run (50-gnome.sh)");
  auto env = own_environment();
  set_variable(env, "XDG_RUNTIME_DIR", kwin_variable("PARLAVO_TEST_GNOME_RUNTIME_DIR"));
  set_variable(env, "WAYLAND_DISPLAY", kwin_variable("PARLAVO_TEST_GNOME_WAYLAND_DISPLAY"));
  set_variable(env, "DISPLAY", kwin_variable("PARLAVO_TEST_GNOME_X11_DISPLAY"));
  set_variable(env, "DBUS_SESSION_BUS_ADDRESS", kwin_variable("PARLAVO_TEST_GNOME_BUS"));
  set_variable(env, "DBUS_SYSTEM_BUS_ADDRESS", kwin_variable("PARLAVO_TEST_GNOME_SYSTEM_BUS"));
  set_variable(env, "XDG_SESSION_TYPE", "wayland");
  set_variable(env, "XDG_CURRENT_DESKTOP", "GNOME");
  return env;
}

// Changes the environment of the calling process itself and does not restore it. As setenv is not
// thread-safe against readers of the environment, call it before other threads start.
bool enter_client_environment(const Result<std::vector<std::string>>& environment) {
  if (!environment) return false;
  for (const auto& entry : *environment) {
    const auto equals = entry.find('=');
    // The name ends at the first equals sign, as values may hold more:
    // "DBUS_SESSION_BUS_ADDRESS=unix:path=/tmp/bus" gives the value "unix:path=/tmp/bus".
    if (equals != std::string::npos) ::setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
  }
  return true;
}

// Loads the source from a file under a unique name, then starts it. The returned name is what
// kwin_unload_script() needs to unload the script and delete its file.
Result<std::string> kwin_run_script(const std::string& source) {
  static std::atomic<int> counter{0};
  // Process id and counter together keep names apart between test processes and between calls: the
  // second call in process 4321 makes "parlavo-test-4321-2".
  const std::string name = "parlavo-test-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
  const std::string path = kwin_variable("PARLAVO_TEST_KWIN_DIR") + "/" + name + ".js";
  // The temporary stream is closed at the end of this statement, so the file is completely written
  // before KWin is told to load it.
  std::ofstream(path) << source;
  const std::string bus = kwin_variable("PARLAVO_TEST_KWIN_BUS");
  auto loaded = run_to_end({"gdbus", "call", "--address", bus, "--dest", "org.kde.KWin", "--object-path", "/Scripting",
                            "--method", "org.kde.kwin.Scripting.loadScript", path, name});
  if (!loaded) return std::unexpected(loaded.error());
  auto started = run_to_end({"gdbus", "call", "--address", bus, "--dest", "org.kde.KWin", "--object-path", "/Scripting",
                             "--method", "org.kde.kwin.Scripting.start"});
  if (!started) return std::unexpected(started.error());
  return name;
}

void kwin_unload_script(const std::string& name) {
  (void)run_to_end({"gdbus", "call", "--address", kwin_variable("PARLAVO_TEST_KWIN_BUS"), "--dest", "org.kde.KWin",
                    "--object-path", "/Scripting", "--method", "org.kde.kwin.Scripting.unloadScript", name});
  std::remove((kwin_variable("PARLAVO_TEST_KWIN_DIR") + "/" + name + ".js").c_str());
}

std::string FieldApp::executable_path(FieldToolkit toolkit) {
  return toolkit == FieldToolkit::qt ? PARLAVO_QTFIELD_PATH : PARLAVO_FIELDAPP_PATH;
}

// The one timeout covers both showing the window and getting the focus. A field that cannot take
// the focus is returned as soon as its window is shown.
Result<std::unique_ptr<FieldApp>> FieldApp::start(const FieldAppOptions& options, Timeout timeout) {
  auto env = own_environment();
  if (options.desktop != TestDesktop::x11) {
    auto desktop = options.desktop == TestDesktop::kwin ? kwin_client_environment() : sway_client_environment();
    if (!desktop) return std::unexpected(desktop.error());
    env = std::move(*desktop);
  }
  const bool wayland = options.desktop != TestDesktop::x11;
  if (options.toolkit == FieldToolkit::qt) {
    set_variable(env, "QT_QPA_PLATFORM", wayland ? "wayland" : "xcb");
    // Qt's accessibility bridge otherwise waits for a screen reader to ask.
    set_variable(env, "QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
  } else {
    set_variable(env, "GDK_BACKEND", wayland ? "wayland" : "x11");
  }
  int fds[2];
  // Close-on-exec keeps both ends out of other programs this process executes. A stray copy of the
  // write end there would hold the pipe open after the field program has ended.
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail("pipe failed");
  std::vector<std::string> args{executable_path(options.toolkit), kind_argument(options.kind), "--text", options.text,
                                "--title", options.title};
  if (options.selection) {
    args.insert(args.end(), {"--select", std::to_string(options.selection->first),
                             std::to_string(options.selection->second)});
  }
  if (!options.focusable) args.emplace_back("--no-focus");
  // The write end is closed here right after the spawn, whether it worked or not, so that next()
  // can see the end of the pipe when the child exits.
  auto pid = spawn(args, fds[1], env);
  ::close(fds[1]);
  if (!pid) {
    ::close(fds[0]);
    return std::unexpected(pid.error());
  }
  // From here on the object owns the process and the read end, so each early return below also
  // ends the child and closes the pipe.
  std::unique_ptr<FieldApp> app(new FieldApp(*pid, fds[0], options.text, options.desktop));
  const auto deadline = SteadyClock::now() + timeout;
  while (!app->ready_) {
    auto message = app->next(deadline);
    if (!message) return fail("fieldapp did not show its window");
    app->note(*message);
  }
  if (!options.focusable) return app;
  // Passes on only what is left: of 5 seconds with 2 spent on the window, 3 remain. It is raised
  // to zero in case the deadline has just passed.
  const auto left = std::chrono::duration_cast<Timeout>(deadline - SteadyClock::now());
  if (auto focused = app->focus(std::max(left, Timeout(0))); !focused) return std::unexpected(focused.error());
  return app;
}

// Waiting after the signal reaps the child, so none stays behind as a zombie. The pipe is closed
// last, so a message written while the program shuts down does not hit a pipe without a reader.
FieldApp::~FieldApp() {
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
  ::close(out_fd_);
}

// Returns the next whole message, or nothing on a timeout, a read error or the end of the pipe.
// Bytes of an incomplete message stay in buffer_ for the next call.
std::optional<FieldApp::Message> FieldApp::next(SteadyClock::time_point deadline) {
  for (;;) {
    // A whole message: "<kind> <count>\n" then count bytes and "\n".
    if (const auto eol = buffer_.find('\n'); eol != std::string::npos) {
      const auto space = buffer_.find(' ');
      if (space != std::string::npos && space < eol) {
        const std::size_t count = std::strtoul(buffer_.c_str() + space + 1, nullptr, 10);
        // The count decides where a message ends, because the text may hold line feeds itself. For
        // "text 5\nhello\n" the header's line feed is at 6, so 6 + 1 + 5 + 1 = 13 bytes must be
        // there. The last one is the closing line feed, which would otherwise begin the next
        // header.
        if (buffer_.size() >= eol + 1 + count + 1) {
          Message message{buffer_.substr(0, space), buffer_.substr(eol + 1, count)};
          buffer_.erase(0, eol + 1 + count + 1);
          return message;
        }
      }
    }
    // The cast cuts towards zero, so a deadline less than a millisecond past gives 0 and poll only
    // checks for bytes already there. drain() works this way, with the present moment as its
    // deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    pollfd pfd{out_fd_, POLLIN, 0};
    if (left.count() < 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char chunk[4096];
    const ssize_t got = ::read(out_fd_, chunk, sizeof chunk);
    if (got <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<std::size_t>(got));
  }
}

void FieldApp::note(const Message& message) {
  if (message.kind == "ready") {
    ready_ = true;
    window_ = std::strtoul(message.payload.c_str(), nullptr, 10);
  } else if (message.kind == "focus") {
    focused_ = message.payload == "in";
  } else if (message.kind == "changed" || message.kind == "text") {
    // Both kinds carry the whole text, so the latest message simply replaces the earlier one.
    last_text_ = message.payload;
  }
}

void FieldApp::drain() {
  while (auto message = next(SteadyClock::now())) note(*message);
}

Status FieldApp::focus(Timeout timeout) {
  drain();
  if (focused_) return {};
  const auto deadline = SteadyClock::now() + timeout;
  // Leaves the loop on a timeout instead of returning an error, so that the script is unloaded or
  // the activator reaped before focused_ is judged at the end.
  auto wait_for_focus = [&] {
    while (!focused_) {
      auto message = next(deadline);
      if (!message) break;
      note(*message);
    }
  };
  if (desktop_ == TestDesktop::kwin) {
    // KWin's D-Bus interface has no call to activate a window: a script does.
    auto script = kwin_run_script("var clients = workspace.clientList();\n"
                                  "for (var i = 0; i < clients.length; ++i)\n"
                                  "  if (clients[i].pid === " + std::to_string(pid_) +
                                  ") workspace.activeClient = clients[i];\n");
    if (!script) return std::unexpected(script.error());
    wait_for_focus();
    kwin_unload_script(*script);
  } else if (desktop_ == TestDesktop::sway) {
    // sway knows the window from its first frame on, which may come after
    // the field said it is shown: the focus command is given again until
    // the field has the focus.
    while (!focused_ && SteadyClock::now() < deadline) {
      (void)run_to_end({"swaymsg", "-q", "-s", kwin_variable("PARLAVO_TEST_SWAY_SOCK"),
                        "[pid=" + std::to_string(pid_) + "] focus"});
      // Waits at most 200 ms before the command is repeated, and less near the deadline. A message
      // of another kind ends the wait too; the loop's condition then decides.
      if (auto message = next(std::min(deadline, SteadyClock::now() + std::chrono::milliseconds(200)))) {
        note(*message);
      }
    }
  } else {
    // xdotool's --sync waits until the window manager made the window
    // active; the field's own focus-in message is the event waited for here.
    auto activator = spawn({"xdotool", "windowactivate", "--sync", std::to_string(window_)}, -1);
    if (!activator) return std::unexpected(activator.error());
    wait_for_focus();
    // The activator has done its part once the focus arrived; one that still
    // waits for the window manager is ended.
    ::kill(*activator, SIGTERM);
    ::waitpid(*activator, nullptr, 0);
  }
  if (!focused_) return fail("the field did not get the focus");
  return {};
}

Result<std::string> FieldApp::read_text(Timeout timeout) {
  const auto deadline = SteadyClock::now() + timeout;
  ::kill(pid_, SIGUSR1);
  for (;;) {
    auto message = next(deadline);
    if (!message) return fail("fieldapp did not answer with its text");
    // Changes sent before the answer come out of the pipe first. They are noted on the way, so the
    // remembered focus and text stay current.
    note(*message);
    if (message->kind == "text") return message->payload;
  }
}

// Asks the program for nothing and follows its change messages, so states in between are passed
// over: typing "ab" may show "a" first. A text that already matches succeeds at once.
Status FieldApp::wait_for_text(const std::string& expected, Timeout timeout) {
  // Without this, a match could be judged on an old text while newer changes still wait in the
  // pipe.
  drain();
  const auto deadline = SteadyClock::now() + timeout;
  while (last_text_ != expected) {
    auto message = next(deadline);
    if (!message) return fail("fieldapp shows '" + last_text_ + "', not '" + expected + "'");
    note(*message);
  }
  return {};
}

}  // namespace parlavo::test
