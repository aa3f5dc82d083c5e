#pragma once
// The crash module of a run, built on the application's state: the settings
// store (data folder, `crash_reports`), the event hub, the runtime for the
// automatic sends and the account they go out with.

#include <memory>

#include "diagnostics/crash/crash_module.hpp"
#include "diagnostics/telemetry/telemetry.hpp"
#include "framework/core/app.hpp"

namespace parlavo::commands {

// Runs the module's start-up and manages the module; `install_capture`
// false leaves the process's crash handlers alone (tools, tests).
std::shared_ptr<diagnostics::crash::CrashModule> start_crash_module(fw::App& app, bool install_capture = true);

// Registers the usage counters of the data folder and starts their task;
// without a data folder, logs that figures are off and registers nothing.
std::shared_ptr<diagnostics::telemetry::Telemetry> start_telemetry(fw::App& app);

// What a crash report's message needs from the application right now.
diagnostics::crash::CrashSendContext crash_send_context(fw::App& app);

}  // namespace parlavo::commands
