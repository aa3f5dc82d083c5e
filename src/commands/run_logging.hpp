#pragma once
// This run's logging as the settings commands reach it: whether the command
// line asked for debugging, and the live limits of the log targets. The
// shell, which owns both, puts one into the managed state at start.

#include "settings/enums.hpp"

namespace parlavo::commands {

class RunLogging {
 public:
  virtual ~RunLogging() = default;
  // --debug on this run's command line.
  virtual bool debug_flag() const = 0;
  // The level the log targets let through, from now on.
  virtual void set_level(settings::LogLevel level) = 0;
  // Whether the front end's log records are written, from now on.
  virtual void set_frontend_enabled(bool enabled) = 0;
};

}  // namespace parlavo::commands
