#pragma once
// The logging service: the process's console and rotating-file targets (built
// by the shell) plus the front-end target, which forwards records to the
// windows listening for the log event — only while front-end logging is on
// and only records within the live level limit.

#include <spdlog/sinks/base_sink.h>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "framework/core/service.hpp"
#include "framework/core/types.hpp"
#include "runtime/error.hpp"

namespace parlavo::fw {

inline constexpr std::string_view kLogEvent = "framework-log";

// 1 error … 5 trace; 0 for records that never pass (off).
int log_level_number(spdlog::level::level_enum level);

struct FrontendLogGate {
  std::function<bool()> enabled;  // read on every record
  std::function<int()> limit;     // 1 error … 5 trace; capped at 5
};

using EmitLogEvent = std::function<void(RawJson payload)>;

class FrontendLogSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  FrontendLogSink(FrontendLogGate gate, EmitLogEvent emit) : gate_(std::move(gate)), emit_(std::move(emit)) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override {}

 private:
  FrontendLogGate gate_;
  EmitLogEvent emit_;
};

struct LoggingConfig {
  std::vector<spdlog::sink_ptr> sinks;  // console and file, in that order
  FrontendLogGate frontend;
};

class LoggingService : public Service {
 public:
  explicit LoggingService(LoggingConfig config) : config_(std::move(config)) {}
  // Installs the targets for every logger, the front end last.
  void on_start(App& app) override;

 private:
  LoggingConfig config_;
};

}  // namespace parlavo::fw
