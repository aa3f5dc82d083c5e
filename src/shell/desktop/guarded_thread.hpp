#pragma once
// Side jobs of the start-up (warm-ups) on detached threads of their own. A
// failure inside one is logged and reported, and never ends the program: the
// job only saves time later, and what it would have prepared is made on
// first use instead.

#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace parlavo::shell {

// Hands on a failure of the job `job`: what was thrown, as text.
using JobFailureReport = std::function<void(std::string_view job, std::string_view error)>;

// Runs `body`; an exception leaving it is logged at error level (target
// parlavo_app_lib) and given to `report` (when set). Never throws.
void run_guarded(std::string_view job, const std::function<void()>& body, const JobFailureReport& report) noexcept;

// Ends the process over a thread the start-up cannot do without: logs
// "<what>: <error>" at critical level and prints it to standard error,
// where a start without a log is read, then exits with status 101.
[[noreturn]] void end_without_thread(std::string_view what, const std::system_error& error);

// run_guarded on a new detached thread. A thread that cannot be started
// ends the process: the start-up cannot go on without one.
void start_guarded_thread(std::string job, std::function<void()> body, JobFailureReport report);

}  // namespace parlavo::shell
