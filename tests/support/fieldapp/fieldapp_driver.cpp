#include "tests/support/fieldapp_driver.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

extern char** environ;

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
  return "entry";
}

Result<pid_t> spawn(const std::vector<std::string>& args, int stdout_fd) {
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return fail("cannot start " + args[0] + ": " + std::to_string(rc));
  return pid;
}

}  // namespace

std::string FieldApp::executable_path() { return PARLAVO_FIELDAPP_PATH; }

Result<std::unique_ptr<FieldApp>> FieldApp::start(const FieldAppOptions& options, Timeout timeout) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail("pipe failed");
  std::vector<std::string> args{executable_path(), kind_argument(options.kind), "--text", options.text, "--title",
                                options.title};
  if (options.selection) {
    args.insert(args.end(), {"--select", std::to_string(options.selection->first),
                             std::to_string(options.selection->second)});
  }
  auto pid = spawn(args, fds[1]);
  ::close(fds[1]);
  if (!pid) {
    ::close(fds[0]);
    return std::unexpected(pid.error());
  }
  std::unique_ptr<FieldApp> app(new FieldApp(*pid, fds[0], options.text));
  const auto deadline = SteadyClock::now() + timeout;
  while (app->window_ == 0) {
    auto message = app->next(deadline);
    if (!message) return fail("fieldapp did not show its window");
    app->note(*message);
  }
  const auto left = std::chrono::duration_cast<Timeout>(deadline - SteadyClock::now());
  if (auto focused = app->focus(std::max(left, Timeout(0))); !focused) return std::unexpected(focused.error());
  return app;
}

FieldApp::~FieldApp() {
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
  ::close(out_fd_);
}

std::optional<FieldApp::Message> FieldApp::next(SteadyClock::time_point deadline) {
  for (;;) {
    // A whole message: "<kind> <count>\n" then count bytes and "\n".
    if (const auto eol = buffer_.find('\n'); eol != std::string::npos) {
      const auto space = buffer_.find(' ');
      if (space != std::string::npos && space < eol) {
        const std::size_t count = std::strtoul(buffer_.c_str() + space + 1, nullptr, 10);
        if (buffer_.size() >= eol + 1 + count + 1) {
          Message message{buffer_.substr(0, space), buffer_.substr(eol + 1, count)};
          buffer_.erase(0, eol + 1 + count + 1);
          return message;
        }
      }
    }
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
    window_ = std::strtoul(message.payload.c_str(), nullptr, 10);
  } else if (message.kind == "focus") {
    focused_ = message.payload == "in";
  } else if (message.kind == "changed" || message.kind == "text") {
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
  // xdotool's --sync waits until the window manager made the window active;
  // the field's own focus-in message is the event waited for here.
  auto activator = spawn({"xdotool", "windowactivate", "--sync", std::to_string(window_)}, -1);
  if (!activator) return std::unexpected(activator.error());
  while (!focused_) {
    auto message = next(deadline);
    if (!message) break;
    note(*message);
  }
  // The activator has done its part once the focus arrived; one that still
  // waits for the window manager is ended.
  ::kill(*activator, SIGTERM);
  ::waitpid(*activator, nullptr, 0);
  if (!focused_) return fail("fieldapp's field did not get the focus");
  return {};
}

Result<std::string> FieldApp::read_text(Timeout timeout) {
  const auto deadline = SteadyClock::now() + timeout;
  ::kill(pid_, SIGUSR1);
  for (;;) {
    auto message = next(deadline);
    if (!message) return fail("fieldapp did not answer with its text");
    note(*message);
    if (message->kind == "text") return message->payload;
  }
}

Status FieldApp::wait_for_text(const std::string& expected, Timeout timeout) {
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
