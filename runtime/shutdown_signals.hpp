#pragma once
// Termination requests by signal: SIGINT (Ctrl+C in a terminal), SIGTERM and
// SIGHUP. A terminal sends Ctrl+C to its whole foreground process group, so
// the program's web processes end at the same moment as the request arrives:
// once one of these signals was received, their end is part of the shutdown,
// not a crash.

#include <functional>

namespace parlavo {

class MainLoop;

// Owns the handlers while it lives. The handler only records the signal and
// wakes the main loop, where `on_signal` runs (once for each signal taken).
// One instance at a time: a process has one set of signal dispositions.
// SIGHUP stays ignored when the program was started ignoring it (nohup).
class ShutdownSignals {
 public:
  ShutdownSignals(MainLoop& loop, std::function<void(int signal)> on_signal);
  ~ShutdownSignals();
  ShutdownSignals(const ShutdownSignals&) = delete;
  ShutdownSignals& operator=(const ShutdownSignals&) = delete;

 private:
  static int on_readable(int fd, unsigned condition, void* self);

  std::function<void(int)> on_signal_;
  int read_fd_ = -1;
  struct _GSource* source_ = nullptr;
};

// Whether a termination signal has reached the process since the handlers
// were installed. Any thread.
bool shutdown_signal_received();

}  // namespace parlavo
