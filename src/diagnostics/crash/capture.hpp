#pragma once
// Crash capture: a terminate handler (uncaught exceptions and `panic`) and
// handlers of the fatal signals, each writing a `panic` report into the crash
// directory before handing over to what was installed before them.
//
// The signal handlers run on an alternate stack and use only async-signal-safe
// calls on data prepared at installation: the directory's descriptor, the
// version and a fixed buffer. They name no location (no stack walk there);
// the faulting address goes into the message.

#include <filesystem>
#include <source_location>
#include <string>

#include "runtime/error.hpp"

namespace parlavo::diagnostics::crash {

// Installs the handlers once per process; later calls change nothing.
Status install_crash_capture(const std::filesystem::path& dir, std::string app_version);

// Ends the process as a panic with this message, reported with the caller's
// file and line.
[[noreturn]] void panic(std::string message, std::source_location where = std::source_location::current());

}  // namespace parlavo::diagnostics::crash
