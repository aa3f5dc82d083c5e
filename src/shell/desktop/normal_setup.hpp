#pragma once
// The setup sequence of a normal start, run once on the main thread when the
// event loop has started: start-up watch, main window and its guard, theme
// and log level, the account and the background tasks, mute healing, the
// initialisation, the visibility decision, the end of the start-up, the
// forwarded command lines, the account gate and the microphone threads.

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "runtime/named_thread.hpp"
#include "shell/app.hpp"
#include "shell/desktop/desktop_parts.hpp"
#include "shell/signal_handle.hpp"

namespace parlavo::shell {

class SingleInstanceGuard;

class NormalSetup {
 public:
  NormalSetup(std::shared_ptr<DesktopParts> parts, SingleInstanceGuard* guard, std::vector<std::string> argv);

  // The framework's setup step; an error only when the main window cannot
  // be built.
  std::expected<void, std::string> run();

 private:
  void mark(std::string_view step);
  void start_watchdog();
  void end_leftover_web_processes();
  void start_window_guard();
  void apply_theme_and_log_level();
  void heal_mute();
  void start_accelerator_warm_up();
  void start_account();
  void start_local_reports();
  void start_dictionary();
  void start_dictation_pipeline();
  bool hidden_start();
  void finish_start_up();
  void start_microphone_threads();

  std::shared_ptr<DesktopParts> parts_;
  SingleInstanceGuard* guard_;
  std::vector<std::string> argv_;
  // The forwarded command lines' view of the application.
  std::unique_ptr<App> shell_app_;
  std::unique_ptr<SignalHandle> signals_;
  NamedThread watchdog_;
  NamedThread window_guard_;
};

}  // namespace parlavo::shell
