#pragma once

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/log.hpp"

namespace parlavo::audio_test {

// Collects the messages every logger writes while it lives.
class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4096)) {
    sink_->set_pattern("%l|%n|%v");
    log::add_sink(sink_);
    log::set_level(spdlog::level::trace);
  }
  ~LogCapture() {
    log::remove_sink(sink_);
    log::set_level(spdlog::level::info);
  }

  // Lines as "level|target|message".
  std::vector<std::string> lines() const { return sink_->last_formatted(); }
  std::size_t count(std::string_view fragment) const {
    std::size_t n = 0;
    for (const auto& line : lines())
      if (line.find(fragment) != std::string::npos) ++n;
    return n;
  }
  bool has(std::string_view fragment) const { return count(fragment) > 0; }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

// A sine of `count` samples with the given peak amplitude.
inline std::vector<float> sine(double frequency, double rate, std::size_t count, double amplitude,
                               double phase = 0.0) {
  std::vector<float> out(count);
  for (std::size_t i = 0; i < count; ++i)
    out[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * frequency * i / rate + phase));
  return out;
}

// The peak amplitude of a sine whose RMS is `dbfs`.
inline double amplitude_for_dbfs(double dbfs) { return std::pow(10.0, dbfs / 20.0) * std::numbers::sqrt2; }

inline double rms(std::span<const float> samples) {
  double sum = 0.0;
  for (float s : samples) sum += static_cast<double>(s) * s;
  return samples.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

// Integration tests need the test harness's sound server: without it they
// skip on a developer machine and fail under CI.
inline bool pulse_available() {
  const char* flag = std::getenv("PARLAVO_TEST_PULSE");
  return flag && std::string_view(flag) == "1";
}

#define PARLAVO_REQUIRE_PULSE()                                                                  \
  do {                                                                                           \
    if (!::parlavo::audio_test::pulse_available()) {                                             \
      const char* ci = std::getenv("CI");                                                        \
      if (ci && std::string_view(ci) == "true") FAIL() << "PARLAVO_TEST_PULSE is not set under CI"; \
      GTEST_SKIP() << "no test sound server (source scripts/test-env/10-pulseaudio.sh)";         \
    }                                                                                            \
  } while (0)

}  // namespace parlavo::audio_test
