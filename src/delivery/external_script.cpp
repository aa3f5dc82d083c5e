/*
 * Starts the program with both outputs on pipes, drains them until both close or the deadline
 * passes, then reaps the child under that same deadline. Draining comes first because a child
 * blocked on a full pipe would never exit.
 */
#include "delivery/external_script.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace parlavo::delivery {
namespace {

std::string system_error(int code) { return std::strerror(code); }

}  // namespace

Result<ScriptRun> run_external_script(const std::string& path, const std::string& text,
                                      std::chrono::milliseconds limit) {
  int out[2], err[2];
  // Close-on-exec keeps the pipe ends out of the child; the copies that dup2 makes on 1 and 2 do
  // not inherit the flag and stay open there.
  if (::pipe2(out, O_CLOEXEC) != 0) return fail(system_error(errno));
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]), ::close(out[1]);
    return fail(system_error(errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>(text.c_str()), nullptr};
  pid_t pid = -1;
  // posix_spawn returns its error code directly, so rc is reported below rather than errno.
  const int rc = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]), ::close(err[1]);
  if (rc != 0) {
    ::close(out[0]), ::close(err[0]);
    return fail(system_error(rc));
  }

  ScriptRun run;
  // The steady clock keeps the limit unaffected by changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::size_t* counts[2] = {&run.stdout_bytes, &run.stderr_bytes};
  int open_pipes = 2;
  while (open_pipes > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The cast drops fractions, so less than one millisecond left already counts as timed out.
    if (left.count() <= 0) {
      run.timed_out = true;
      ::kill(pid, SIGKILL);
      break;
    }
    if (::poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char chunk[4096];
      const ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
      if (n > 0) {
        *counts[i] += static_cast<std::size_t>(n);
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        // poll skips negative descriptors, so a closed pipe stays in the array without waking the
        // loop.
        fds[i].fd = -1;
        --open_pipes;
      }
    }
  }
  for (auto& fd : fds) {
    if (fd.fd >= 0) ::close(fd.fd);
  }
  int status = 0;
  // A script that closed its output but goes on running is held to the same
  // limit.
  for (;;) {
    // After a kill the wait may block, since the child is about to end; before that it only polls,
    // so the deadline can still be enforced.
    const pid_t done = ::waitpid(pid, &status, run.timed_out ? 0 : WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return fail(system_error(errno));
    if (std::chrono::steady_clock::now() >= deadline) {
      run.timed_out = true;
      ::kill(pid, SIGKILL);
    } else if (done == 0) {
      ::usleep(1000);
    }
  }
  // A death by signal is reported as shells do: SIGKILL, number 9, gives 137.
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  return run;
}

}  // namespace parlavo::delivery
