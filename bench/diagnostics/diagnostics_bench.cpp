// The costs the diagnostics put on others: counting one usage event on the
// caller's thread (the capture thread among them), and reading the log tail
// of a full-size log for a support message or crash report.

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "diagnostics/support/log_tail.hpp"
#include "diagnostics/telemetry/telemetry.hpp"

namespace {

using namespace parlavo::diagnostics;

std::filesystem::path make_temp_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "parlavo-diag-bench-XXXXXX").string();
  return ::mkdtemp(pattern.data()) ? std::filesystem::path(pattern) : std::filesystem::path();
}

// The caller's part only: the writer applies the counts on its own thread.
void TelemetryRecord(benchmark::State& state) {
  const auto dir = make_temp_dir();
  {
    telemetry::TelemetryConfig config;
    config.dir = dir / "telemetry";
    config.app_version = "1.0.5";
    config.os = "Linux 6.1.0";
    telemetry::Telemetry counters(std::move(config));
    for (auto _ : state) counters.record(telemetry::UsageEvent::dictation(1200, true, false));
    counters.drain();
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(TelemetryRecord);

void ReadLogTail(benchmark::State& state) {
  const auto dir = make_temp_dir();
  {
    std::ofstream log(dir / "parlavo.log", std::ios::binary);
    const std::string line =
        "[2026-01-01 10:00:00.000] [info] [parlavo_app_lib::managers::history] [main] Initializing database at "
        "\"/home/anna/.local/share/com.parlavo.app/history.db\"\n";
    for (std::size_t written = 0; written < 5'000'000; written += line.size()) log << line;
  }
  for (auto _ : state) benchmark::DoNotOptimize(support::read_log_tail(dir));
  std::filesystem::remove_all(dir);
}
BENCHMARK(ReadLogTail)->Unit(benchmark::kMicrosecond);

}  // namespace
