/*
 * Carries SIGINT, SIGTERM and SIGHUP from a signal handler to a callback on the main loop. The
 * handler sets a flag and writes the signal number as one byte to a pipe; a GLib source on the
 * read end calls on_readable, which passes the bytes on. The constructor readies pipe and source
 * before it installs the handlers, and the destructor restores the earlier handlers before it
 * closes the pipe.
 */
#include "runtime/shutdown_signals.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>

#include "runtime/main_loop.hpp"

namespace parlavo {
namespace {

constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};

// What a signal handler may touch: lock-free atomics and the pipe's write
// end. They belong to the one live ShutdownSignals.
std::atomic<bool> g_received{false};
std::atomic<int> g_wake_fd{-1};
std::array<struct sigaction, kSignals.size()> g_previous{};
std::array<bool, kSignals.size()> g_installed{};

void on_shutdown_signal(int signal) {
  // write may change errno, which the interrupted code may be about to read.
  const int saved_errno = errno;
  g_received.store(true);
  const int fd = g_wake_fd.load();
  if (fd >= 0) {
    const auto byte = static_cast<unsigned char>(signal);
    (void)!::write(fd, &byte, 1);
  }
  errno = saved_errno;
}

}  // namespace

ShutdownSignals::ShutdownSignals(MainLoop& loop, std::function<void(int)> on_signal)
    : on_signal_(std::move(on_signal)) {
  int fds[2];
  // Non-blocking so that the handler cannot hang on a full pipe and the read loop in on_readable
  // ends once the pipe is empty. Without a pipe no handler is installed.
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  read_fd_ = fds[0];
  g_wake_fd.store(fds[1]);
  source_ = g_unix_fd_source_new(read_fd_, G_IO_IN);
  g_source_set_callback(source_, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(&on_readable)), this,
                        nullptr);
  g_source_attach(source_, loop.context());
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    struct sigaction current {};
    ::sigaction(kSignals[i], nullptr, &current);
    if (kSignals[i] == SIGHUP && current.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = on_shutdown_signal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    g_installed[i] = ::sigaction(kSignals[i], &action, &g_previous[i]) == 0;
  }
}

ShutdownSignals::~ShutdownSignals() {
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    if (g_installed[i]) ::sigaction(kSignals[i], &g_previous[i], nullptr);
    g_installed[i] = false;
  }
  // Swapped out before closing, so a handler that loads it afterwards sees -1 and skips the write.
  const int write_fd = g_wake_fd.exchange(-1);
  if (write_fd >= 0) ::close(write_fd);
  if (source_) {
    g_source_destroy(source_);
    g_source_unref(source_);
  }
  if (read_fd_ >= 0) ::close(read_fd_);
}

int ShutdownSignals::on_readable(int fd, unsigned, void* self) {
  unsigned char bytes[16];
  for (;;) {
    const auto got = ::read(fd, bytes, sizeof bytes);
    if (got <= 0) break;
    auto* owner = static_cast<ShutdownSignals*>(self);
    // SIGINT and then SIGTERM before the loop wakes arrive as bytes 2 and 15 and give two calls.
    for (ssize_t i = 0; i < got; ++i) {
      if (owner->on_signal_) owner->on_signal_(bytes[i]);
    }
  }
  return G_SOURCE_CONTINUE;
}

bool shutdown_signal_received() { return g_received.load(); }

}  // namespace parlavo
