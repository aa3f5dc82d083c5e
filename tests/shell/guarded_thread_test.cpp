/*
 * Checks that whatever a job throws ends in the log and in the failure callback instead of
 * spreading further, both on a thread of its own and when run in place.
 */
#include "shell/desktop/guarded_thread.hpp"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

#include "tests/support/log_capture.hpp"

namespace parlavo::shell {
namespace {

using parlavo::testing::LogCapture;

// A start-up side job that throws is logged and reported; the program goes
// on (an exception leaving a bare thread's body would end it).
TEST(GuardedThread, AThrowingJobIsLoggedAndReportedAndTheProgramGoesOn) {
  LogCapture logs;
  // The report comes from the job's thread, so the promise hands over copied strings and also
  // holds the test until the job has failed.
  std::promise<std::pair<std::string, std::string>> reported;
  start_guarded_thread(
      "word-list warm-up", [] { throw std::runtime_error("the dictionary cannot be read"); },
      [&](std::string_view job, std::string_view error) { reported.set_value({std::string(job), std::string(error)}); });
  const auto [job, error] = reported.get_future().get();
  EXPECT_EQ(job, "word-list warm-up");
  EXPECT_EQ(error, "the dictionary cannot be read");
  // Read straight after the report, so the guard has to log before it calls the callback.
  EXPECT_EQ(logs.messages("parlavo_app_lib", spdlog::level::err),
            std::vector<std::string>{
                "The word-list warm-up failed and Parlavo goes on without it: the dictionary cannot be read"});
}

TEST(GuardedThread, AnythingThrownIsCaughtAndAJobThatEndsWellReportsNothing) {
  LogCapture logs;
  std::vector<std::string> errors;
  const JobFailureReport report = [&](std::string_view, std::string_view error) { errors.emplace_back(error); };
  // An int has no what(), so the report carries a fixed text instead.
  run_guarded("accelerator warm-up", [] { throw 42; }, report);
  run_guarded("accelerator warm-up", [] {}, report);
  // A null callback is allowed and the failure is still logged, hence two error lines but one
  // report.
  run_guarded("accelerator warm-up", [] { throw std::logic_error("no report either"); }, nullptr);
  EXPECT_EQ(errors, std::vector<std::string>{"an exception of unknown type"});
  EXPECT_EQ(logs.messages("parlavo_app_lib", spdlog::level::err).size(), 2u);
}

}  // namespace
}  // namespace parlavo::shell
