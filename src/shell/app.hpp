#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "runtime/executor.hpp"
#include "runtime/main_loop.hpp"
#include "shell/cli.hpp"

namespace parlavo::settings {
class SettingsStore;
}

namespace parlavo::shell {

// Operations of subsystems that a running instance reaches from forwarded
// command lines; each is empty until its subsystem is part of the build.
struct AppHooks {
  // TranscriptionCoordinator::send_input(binding, hotkey, pressed, push_to_talk, double_tap)
  std::function<void(const std::string&, const std::string&, bool, bool, bool)> send_coordinator_input;
  // shortcut::handler::handle_shortcut_event(binding, hotkey, pressed)
  std::function<void(const std::string&, const std::string&, bool)> handle_shortcut_event;
  std::function<void()> cancel_current_operation;
  std::function<void()> show_main_window;
};

// The running application: the main loop every window call runs on, the
// asynchronous runtime, the shared managers, and the way out with a code.
class App {
 public:
  // `loop` is the main thread's loop, owned by the caller (a headless run's
  // own, or the desktop host's); `request_exit` ends it, by default by
  // quitting the loop.
  App(MainLoop& loop, std::shared_ptr<Executor> executor, std::shared_ptr<settings::SettingsStore> settings,
      std::function<void(int)> request_exit = {})
      : main_loop_(loop),
        executor_(std::move(executor)),
        settings_(std::move(settings)),
        request_exit_(std::move(request_exit)) {}

  MainLoop& main_loop() { return main_loop_; }
  Executor& executor() { return *executor_; }
  settings::SettingsStore& settings() { return *settings_; }
  const std::shared_ptr<settings::SettingsStore>& shared_settings() const { return settings_; }
  AppHooks& hooks() { return hooks_; }

  // Ends the event loop; run() then ends the process with `code`.
  void exit(int code) {
    exit_code_ = code;
    if (request_exit_) {
      request_exit_(code);
    } else {
      main_loop_.quit();
    }
  }
  std::optional<int> exit_code() const { return exit_code_; }

 private:
  MainLoop& main_loop_;
  std::shared_ptr<Executor> executor_;
  std::shared_ptr<settings::SettingsStore> settings_;
  std::function<void(int)> request_exit_;
  AppHooks hooks_;
  std::optional<int> exit_code_;
};

}  // namespace parlavo::shell
