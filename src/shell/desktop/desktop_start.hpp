#pragma once
// A normal start on the desktop: the framework's application on the GTK
// host with its services and managed state, the setup sequence as its setup
// step, and the event loop until an exit.

#include <memory>
#include <string>
#include <vector>

#include <spdlog/common.h>

#include "runtime/executor.hpp"
#include "shell/cli.hpp"
#include "shell/log_setup.hpp"

namespace parlavo::settings {
class SettingsStore;
}

namespace parlavo::shell {

class SingleInstanceGuard;

struct DesktopStart {
  CliArgs args;
  std::vector<std::string> argv;  // as the process was started, program first
  std::shared_ptr<settings::SettingsStore> settings;
  std::shared_ptr<Executor> executor;
  std::shared_ptr<LogLimits> limits;
  std::vector<spdlog::sink_ptr> log_sinks;  // the console and file targets
  std::shared_ptr<SingleInstanceGuard> guard;  // none for a headless start
};

// Never returns: the process ends with the application's exit code.
[[noreturn]] void run_desktop(DesktopStart start);

}  // namespace parlavo::shell
