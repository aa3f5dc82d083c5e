#pragma once

#include <atomic>

#include "shell/app.hpp"
#include "shell/single_instance_guard.hpp"

namespace parlavo::shell {

// Carries out at most one action of a forwarded command line, on the main
// thread: --quit, the two dictation toggles, command mode (press, then
// release on the next call), undo, cancel; a list without any of them shows
// the main window.
class SignalHandle {
 public:
  explicit SignalHandle(App& app) : app_(app) {}

  void handle_forwarded_args(const ArgumentList& args);

  // The handler installed into the single-instance receiver: moves each list
  // to the main thread (inline when already there).
  InstanceHandler forward_to_main_thread();

 private:
  App& app_;
  std::atomic<bool> command_mode_pressed_{false};  // CLI_COMMAND_MODE_PRESSED
};

}  // namespace parlavo::shell
