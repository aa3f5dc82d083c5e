/*
 * Lets a test check what is logged while an object lives. Construction hands a private sink to the
 * log module and lowers the level to debug, and destruction takes the sink out again. Messages
 * reaching the sink are copied into a list under a lock, and the queries filter a snapshot of it,
 * so other threads may keep logging meanwhile.
 */
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "runtime/log.hpp"

namespace parlavo::testing {

struct LogLine {
  std::string logger;
  spdlog::level::level_enum level;
  std::string message;
};

// Collects every log line while it lives, with debug lines enabled.
class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<Sink>()) {
    log::add_sink(sink_);
    log::set_level(spdlog::level::debug);
  }
  ~LogCapture() {
    log::remove_sink(sink_);
    log::set_level(spdlog::level::info);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogLine> lines() const {
    std::lock_guard lock(sink_->lines_mutex);
    return sink_->lines;
  }

  // The messages of one target at one level, in order.
  std::vector<std::string> messages(std::string_view logger, spdlog::level::level_enum level) const {
    std::vector<std::string> found;
    for (const auto& line : lines())
      if (line.logger == logger && line.level == level) found.push_back(line.message);
    return found;
  }
  // The messages at `level` or above, of any target.
  std::vector<std::string> at_least(spdlog::level::level_enum level) const {
    // spdlog numbers levels by rising severity, so warn also finds err and critical.
    std::vector<std::string> found;
    for (const auto& line : lines())
      if (line.level >= level) found.push_back(line.message);
    return found;
  }

 private:
  class Sink : public spdlog::sinks::base_sink<std::mutex> {
   public:
    // Separate from the base class's mutex, which spdlog holds around sink_it_ but lines() does
    // not take.
    mutable std::mutex lines_mutex;
    std::vector<LogLine> lines;

   protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
      std::lock_guard lock(lines_mutex);
      // msg holds views that are valid just during this call, hence the string copies.
      lines.push_back({std::string(msg.logger_name.data(), msg.logger_name.size()), msg.level,
                       std::string(msg.payload.data(), msg.payload.size())});
    }
    void flush_() override {}
  };

  std::shared_ptr<Sink> sink_;
};

}  // namespace parlavo::testing
