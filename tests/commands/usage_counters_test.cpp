// The hosted clients' failures and the overlay's dead-microphone signal land
// in the day's usage counts.

#include <gtest/gtest.h>

#include <memory>

#include "commands/usage_counters.hpp"
#include "tests/support/temp_dir.hpp"

namespace parlavo::commands {
namespace {

TEST(UsageCounters, HostedFailuresAndADeadMicrophoneReachTheDaysCounts) {
  parlavo::testing::TempDir dir;
  diagnostics::telemetry::TelemetryConfig config;
  config.dir = dir.path() / "telemetry";
  config.app_version = "1.0.0";
  config.os = "Linux 6.1.0";
  config.enabled = [] { return true; };
  auto telemetry = std::make_shared<diagnostics::telemetry::Telemetry>(config);
  UsageCounters counters(telemetry);
  // Both interface references name the same counters object, so the failures and the microphone
  // signal end up in one telemetry.
  hosted::FailureCounter& failures = counters;
  failures.record(hosted::kStreamFailed);
  failures.record(hosted::kUploadFailed);
  failures.record(hosted::kUploadFailed);
  // An unknown name must be ignored: the counts below stay at one stream failure and two upload
  // failures.
  failures.record("not_a_failure_we_count");
  overlay::UsageQueue& usage = counters;
  usage.record_mic_dead();
  // Drained before the day's counts are read, so that they include everything recorded above.
  telemetry->drain();
  const auto today = telemetry->current();
  ASSERT_TRUE(today);
  EXPECT_EQ(today->stream_failed, 1u);
  EXPECT_EQ(today->upload_failed, 2u);
  EXPECT_EQ(today->mic_dead, 1u);
  // Failures and a dead microphone alone don't count as a dictation.
  EXPECT_EQ(today->dictations, 0u);
}

}  // namespace
}  // namespace parlavo::commands
