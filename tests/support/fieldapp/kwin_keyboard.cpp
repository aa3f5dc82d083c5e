/*
 * Plays keys on the test desktops by running small command-line tools as child processes. A
 * one-shot call passes its commands as arguments and judges the run by the exit status. A
 * KwinKeyboard instead keeps a tool alive behind two pipes, so keys can stay down between calls.
 * Its start functions differ in tool and environment but share start_tool; after that, send writes
 * one line and read_line collects the one-line answer.
 */
#include "tests/support/kwin_keyboard.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/fieldapp/process.hpp"
#include "tests/support/fieldapp_driver.hpp"

namespace parlavo::test {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Starts kwin-keys with `args` in the KWin desktop's environment, its input
// and output on the descriptors given (-1: /dev/null, inherited).
Result<pid_t> spawn_keys(const std::vector<std::string>& args, int stdin_fd, int stdout_fd) {
  auto env = kwin_client_environment();
  if (!env) return std::unexpected(env.error());
  std::vector<std::string> all{PARLAVO_KWIN_KEYS_PATH};
  all.insert(all.end(), args.begin(), args.end());
  return process::spawn(all, *env, stdin_fd, stdout_fd);
}

}  // namespace

Status kwin_keys(const std::vector<std::string>& commands) {
  std::vector<std::string> args;
  for (const auto& command : commands) {
    // Only the first space splits, so "type a b" becomes the two arguments "type" and "a b". A bad
    // command returns before anything is spawned, so no key of the list is played.
    const auto space = command.find(' ');
    if (space == std::string::npos) return fail("a kwin-keys command without its argument: " + command);
    args.push_back(command.substr(0, space));
    args.push_back(command.substr(space + 1));
  }
  auto pid = spawn_keys(args, -1, -1);
  if (!pid) return std::unexpected(pid.error());
  int status = 0;
  ::waitpid(*pid, &status, 0);
  // An empty list also ends here, as the tool exits with 2 when it gets no arguments. Keys left
  // down do not outlast the call: the tool releases them at its exit.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return fail("kwin-keys failed");
  return {};
}

Result<std::unique_ptr<KwinKeyboard>> KwinKeyboard::start() {
  auto env = kwin_client_environment();
  if (!env) return std::unexpected(env.error());
  // No greeting is awaited: a tool that finds no desktop shows up as an error of the first send.
  return start_tool({PARLAVO_KWIN_KEYS_PATH, "-"}, *env);
}

Result<std::unique_ptr<KwinKeyboard>> KwinKeyboard::start_sway(const std::string& layout) {
  auto env = sway_client_environment();
  if (!env) return std::unexpected(env.error());
  return start_tool({PARLAVO_SWAY_KEYS_PATH, "--layout", layout, "-"}, *env);
}

Result<std::unique_ptr<KwinKeyboard>> KwinKeyboard::start_gnome(Timeout timeout) {
  auto env = gnome_client_environment();
  if (!env) return std::unexpected(env.error());
  auto keyboard = start_tool({PARLAVO_GNOME_KEYS_PATH, "-"}, *env);
  if (!keyboard) return keyboard;
  // The greeting must be consumed here, or the first send would take "ready" for its answer.
  auto ready = (*keyboard)->read_line(timeout);
  if (!ready) return std::unexpected(ready.error());
  if (*ready != "ready") return fail("gnome-keys: " + *ready);
  return keyboard;
}

Result<std::unique_ptr<KwinKeyboard>> KwinKeyboard::start_tool(const std::vector<std::string>& args,
                                                               const std::vector<std::string>& env) {
  int in[2], out[2];
  // Close-on-exec keeps the parent's ends out of the children. A tool that inherited in[1] would
  // hold its own input open and never see it end.
  if (::pipe2(in, O_CLOEXEC) != 0) return fail("pipe failed");
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]), ::close(in[1]);
    return fail("pipe failed");
  }
  auto pid = process::spawn(args, env, in[0], out[1]);
  ::close(in[0]);
  ::close(out[1]);
  if (!pid) {
    ::close(in[1]), ::close(out[0]);
    return std::unexpected(pid.error());
  }
  return std::unique_ptr<KwinKeyboard>(new KwinKeyboard(*pid, in[1], out[0]));
}

KwinKeyboard::~KwinKeyboard() {
  // The end of its input makes it release what is held and exit.
  ::close(in_fd_);
  ::waitpid(pid_, nullptr, 0);
  ::close(out_fd_);
}

Status KwinKeyboard::send(std::string_view command, Timeout timeout) {
  const std::string line = std::string(command) + "\n";
  if (::write(in_fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    return fail("kwin-keys took no command");
  }
  auto answer = read_line(timeout);
  if (!answer) return fail(answer.error().message + " (" + std::string(command) + ")");
  if (*answer == "ok") return {};
  return fail("kwin-keys: " + std::string(command) + ": " + *answer);
}

Result<std::string> KwinKeyboard::read_line(Timeout timeout) {
  const auto deadline = SteadyClock::now() + timeout;
  for (;;) {
    // Output may arrive in any portions: with "ready\nok\n" buffered, this returns "ready" and
    // keeps "ok\n" for the next call.
    if (const auto eol = buffer_.find('\n'); eol != std::string::npos) {
      std::string line = buffer_.substr(0, eol);
      buffer_.erase(0, eol + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    pollfd pfd{out_fd_, POLLIN, 0};
    // A negative timeout would make poll wait forever, hence the check before it.
    if (left.count() < 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) {
      return fail("kwin-keys did not answer");
    }
    char chunk[256];
    const ssize_t got = ::read(out_fd_, chunk, sizeof chunk);
    if (got <= 0) return fail("kwin-keys ended");
    buffer_.append(chunk, static_cast<std::size_t>(got));
  }
}

}  // namespace parlavo::test
