/*
 * Gives a settings test files on disk, a clock moved by hand and a record of log lines. Code under
 * test arms its timers through the function that schedule() returns, and the callbacks run on the
 * test's own thread inside advance(). A capture adds a sink to the logging while it is in scope
 * and hands out copies of what arrived. The timer list and the captured lines sit behind mutexes,
 * so other threads may arm timers or log meanwhile.
 */
#pragma once
// Shared helpers of the settings tests: a temporary folder, a timer that only
// fires when told, and a capture of the settings log lines.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "runtime/log.hpp"
#include "runtime/schedule.hpp"
#include "tests/support/temp_dir.hpp"

namespace parlavo::settings::testing {

using TempDir = parlavo::testing::TempDir;

inline void write_text(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A file that cannot be opened reads as an empty string, the same as an empty file, because a
// failed stream throws nothing here.
inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Timers that run only when the test moves time on.
class ManualScheduler {
 public:
  runtime::ScheduleAfter schedule() {
    // The returned function keeps a plain pointer to the scheduler, which must therefore outlive
    // whatever arms timers through it.
    return [this](std::chrono::steady_clock::duration delay, std::function<void()> callback) {
      std::lock_guard lock(mutex_);
      auto cancelled = std::make_shared<std::atomic<bool>>(false);
      timers_.push_back({now_ + delay, std::move(callback), cancelled});
      // Cancelling sets the shared flag and takes no lock, so a callback may do it, and the flag
      // stays valid after the timer has left the list.
      return runtime::CancelTimer([cancelled] { cancelled->store(true); });
    };
  }

  void advance(std::chrono::steady_clock::duration step) {
    // Due callbacks are moved out and run after the lock is released, as one that arms a new timer
    // locks mutex_ itself. The new timer counts from the time already advanced: with one due at
    // 100 ms that arms another 100 ms, advance(250ms) leaves the next deadline at 350 ms.
    std::vector<std::function<void()>> due;
    {
      std::lock_guard lock(mutex_);
      now_ += step;
      // The stable sort lets timers with equal deadlines fire in the order they were armed.
      std::stable_sort(timers_.begin(), timers_.end(),
                       [](const Timer& a, const Timer& b) { return a.deadline < b.deadline; });
      for (auto& timer : timers_) {
        if (timer.deadline <= now_ && !timer.cancelled->load()) due.push_back(std::move(timer.callback));
      }
      std::erase_if(timers_, [&](const Timer& t) { return t.deadline <= now_ || t.cancelled->load(); });
    }
    for (auto& callback : due) callback();
  }

 private:
  struct Timer {
    std::chrono::steady_clock::duration deadline;
    std::function<void()> callback;
    std::shared_ptr<std::atomic<bool>> cancelled;
  };
  std::mutex mutex_;
  std::chrono::steady_clock::duration now_{};
  std::vector<Timer> timers_;
};

// Collects the lines logged by the settings while it lives.
class LogCapture {
 public:
  struct Line {
    spdlog::level::level_enum level;
    std::string text;
  };

  // Lines of the named logger only; every logger's with std::nullopt.
  explicit LogCapture(std::optional<std::string> logger = "parlavo_app_lib::settings")
      : sink_(std::make_shared<Sink>(std::move(logger))) {
    log::set_level(spdlog::level::trace);
    log::add_sink(sink_);
  }
  ~LogCapture() {
    // The level becomes info whatever it was before the capture.
    log::remove_sink(sink_);
    log::set_level(spdlog::level::info);
  }

  std::vector<Line> lines() const {
    std::lock_guard lock(sink_->lines_mutex);
    return sink_->lines;
  }
  std::vector<std::string> at(spdlog::level::level_enum level) const {
    std::vector<std::string> out;
    for (const auto& line : lines()) {
      if (line.level == level) out.push_back(line.text);
    }
    return out;
  }
  std::vector<std::string> warnings() const { return at(spdlog::level::warn); }
  void clear() {
    std::lock_guard lock(sink_->lines_mutex);
    sink_->lines.clear();
  }

 private:
  struct Sink final : spdlog::sinks::base_sink<std::mutex> {
    explicit Sink(std::optional<std::string> only) : logger(std::move(only)) {}
    const std::optional<std::string> logger;
    // Separate from the mutex inside base_sink, because lines() and clear() reach the list from
    // outside the sink.
    std::mutex lines_mutex;
    std::vector<Line> lines;

   protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
      if (logger && msg.logger_name != *logger) return;
      std::lock_guard lock(lines_mutex);
      // The payload is a view that holds only during this call, so the text is copied.
      lines.push_back({msg.level, std::string(msg.payload.data(), msg.payload.size())});
    }
    void flush_() override {}
  };
  std::shared_ptr<Sink> sink_;
};

}  // namespace parlavo::settings::testing
