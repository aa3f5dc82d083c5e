/*
 * Runs side jobs so that an exception stays inside the job, and ends the process when a thread
 * cannot be had. The new thread owns the body and the report, and run_guarded turns what was
 * thrown into text for both outlets.
 */
#include "shell/desktop/guarded_thread.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <thread>

#include "runtime/log.hpp"
#include "runtime/named_thread.hpp"

namespace parlavo::shell {

void run_guarded(std::string_view job, const std::function<void()>& body, const JobFailureReport& report) noexcept {
  std::string error;
  try {
    body();
    return;
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = "an exception of unknown type";
  }
  try {
    log::get("parlavo_app_lib")->error("The {} failed and Parlavo goes on without it: {}", job, error);
    if (report) report(job, error);
  } catch (...) {
    // Neither the log nor the report may take the program down with them.
  }
}

void start_guarded_thread(std::string job, std::function<void()> body, JobFailureReport report) {
  try {
    // The name is copied, not moved, because the handler below still needs it.
    start_detached_thread(job, [job, body = std::move(body), report = std::move(report)] { run_guarded(job, body, report); });
  } catch (const std::system_error& e) {
    end_without_thread("the " + job + " thread must start", e);
  }
}

void end_without_thread(std::string_view what, const std::system_error& error) {
  log::get("parlavo_app_lib")->critical("{}: {}", what, error.what());
  std::fprintf(stderr, "Parlavo: %.*s: %s\n", static_cast<int>(what.size()), what.data(), error.what());
  std::fflush(stderr);
  // Runs no destructors or exit handlers, which other running threads could trip over; hence the
  // flush by hand above.
  std::_Exit(101);
}

}  // namespace parlavo::shell
