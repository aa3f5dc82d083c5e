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
    start_detached_thread(job, [job, body = std::move(body), report = std::move(report)] { run_guarded(job, body, report); });
  } catch (const std::system_error& e) {
    log::get("parlavo_app_lib")->critical("the {} thread must start: {}", job, e.what());
    std::fprintf(stderr, "Parlavo: the %s thread must start: %s\n", job.c_str(), e.what());
    std::fflush(stderr);
    std::_Exit(101);
  }
}

}  // namespace parlavo::shell
