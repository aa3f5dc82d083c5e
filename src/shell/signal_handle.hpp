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

  // The next --toggle-transcription is the release of the press that
  // started this process (a compositor binding on press and on release):
  // it is dropped, so that a press which only started the program does not
  // leave a recording behind.
  void drop_next_toggle() { drop_next_toggle_.store(true); }

 private:
  App& app_;
  std::atomic<bool> command_mode_pressed_{false};  // CLI_COMMAND_MODE_PRESSED
  std::atomic<bool> drop_next_toggle_{false};
};

}  // namespace parlavo::shell
