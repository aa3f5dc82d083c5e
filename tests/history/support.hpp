/*
 * Builds a history manager for each test over a temporary folder and gives the test ways to look
 * behind it. SetUp makes the clock, the settings store and the event sink first, because the
 * manager's configuration hands over all three. Tests then act through the manager, and arrange or
 * check rows over separate connections to the same database. Time has two independent parts: the
 * manual clock says what now is, while TZ, set for the whole process, decides where local days
 * begin.
 */
#pragma once
// Shared fixture of the history tests: a data folder with a real history.db
// at the latest schema, a settings store, a clock that moves only when told,
// and recording doubles of the event sink and the start-up dialog.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <algorithm>
#include <functional>
#include <vector>

#include <fmt/format.h>

#include "../settings/test_support.hpp"
#include "managers/history/history_manager.hpp"
#include "managers/history/services.hpp"
#include "managers/history/startup.hpp"
#include "runtime/json.hpp"
#include "settings/settings_store.hpp"

namespace parlavo::history::testing {

using settings::testing::TempDir;
using settings::testing::write_text;

// Collects every logger's lines while it lives.
class LogCapture : public settings::testing::LogCapture {
 public:
  LogCapture() : settings::testing::LogCapture(std::nullopt) {}
};

struct Event {
  std::string name;
  nlohmann::ordered_json payload;
};

// The mutex guards the list, so events may arrive from a thread other than the one that reads
// them.
class RecordingEvents final : public HistoryEventSink {
 public:
  Status emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    std::lock_guard lock(mutex_);
    // Recorded before the failure is decided, so a refused event still appears in the list.
    events_.push_back({std::string(event), payload});
    if (failing) return fail("no window to send to");
    return {};
  }
  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    // Returns a copy, so the caller can walk through it while further events come in.
    return events_;
  }
  std::vector<std::string> dumps() const {
    std::vector<std::string> out;
    // The lock is taken inside events(); holding it here as well would deadlock, as std::mutex
    // cannot be locked twice by one thread.
    for (const auto& e : events()) out.push_back(e.payload.dump());
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }
  // Tests set this without the mutex, so set it before any other thread can emit.
  bool failing = false;

 private:
  // Mutable so that the const readers can lock it.
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

// Sets TZ for the life of the object.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    // The value is copied because the pointer from getenv may not outlive the setenv that follows.
    if (const char* old = std::getenv("TZ")) saved_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ScopedTimeZone() {
    // An unset TZ must be unset again, not set to an empty text: unset means the system's zone,
    // empty means UTC.
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> saved_;
};

// Unix seconds of a UTC date and time.
inline std::int64_t utc(int y, unsigned m, unsigned d, int hh = 0, int mm = 0, int ss = 0) {
  using namespace std::chrono;
  // For example 2025-01-07 09:05 is 20095 days of 86400 seconds plus 32700, which gives
  // 1736240700.
  return sys_seconds{sys_days{year{y} / month{m} / day{d}}}.time_since_epoch().count() + hh * 3600 + mm * 60 + ss;
}

class HistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tests write their expected dates and titles against this start, a Tuesday; moving it breaks
    // them.
    clock_ = std::make_shared<ManualClock>(Clock::WallTime{std::chrono::seconds(utc(2025, 1, 7, 9, 5))});
    settings_ = std::make_shared<settings::SettingsStore>(settings::SettingsStoreConfig{data_dir(), {}});
    events_ = std::make_shared<RecordingEvents>();
    auto created = create_history_manager(data_dir(), config());
    // A fatal failure in SetUp keeps the test body from running, so tests can use manager_ without
    // checking it.
    ASSERT_TRUE(created) << created.error().message;
    manager_ = *created;
    // Anything sent while the manager was created is dropped, so tests count only their own
    // events.
    events_->clear();
  }

  // Filled by position: the order must follow the fields of HistoryManagerConfig.
  HistoryManagerConfig config() { return {{}, {}, settings_, events_, clock_}; }
  std::filesystem::path data_dir() const { return temp_.path() / "data"; }
  std::filesystem::path recordings() const { return data_dir() / "recordings"; }
  std::filesystem::path db_path() const { return data_dir() / "history.db"; }

  void set_time(std::int64_t unix_seconds) {
    auto now = std::chrono::duration_cast<std::chrono::seconds>(clock_->wall_now().time_since_epoch()).count();
    // The clock can only be moved by a difference, so the target is turned into a step from its
    // present time.
    clock_->advance(std::chrono::seconds(unix_seconds - now));
  }
  void change_settings(const std::function<void(settings::AppSettings&)>& change) {
    ASSERT_TRUE(settings_->update_settings(change));
  }

  // Stores a dictation with a recording file (unless `with_file` is false).
  HistoryEntry save(std::string file_name, std::string text = "hello world", bool with_file = true) {
    // Written before save_entry looks for the recording, and before file_name is moved from below.
    if (with_file) write_text(recordings() / file_name, "RIFF");
    NewHistoryEntry dictation;
    dictation.file_name = std::move(file_name);
    dictation.transcription_text = std::move(text);
    auto saved = manager_->save_entry(dictation);
    EXPECT_TRUE(saved) << saved.error().message;
    // After a failed save the caller gets an empty entry; the check above has already marked the
    // test.
    return saved.value_or(HistoryEntry{});
  }

  // Runs SQL on a connection of the test's own.
  void sql(std::string_view script) {
    auto connection = manager_->open_connection();
    ASSERT_TRUE(connection);
    // The script may hold several statements, split by semicolons.
    auto done = connection->exec(script);
    ASSERT_TRUE(done) << done.error().message << " in " << script;
  }
  std::vector<std::int64_t> ids() {
    std::vector<std::int64_t> out;
    auto connection = manager_->open_connection();
    auto stmt = connection->prepare("SELECT id FROM transcription_history ORDER BY id");
    while (stmt->step().value_or(false)) out.push_back(stmt->integer_at(0).value());
    return out;
  }
  std::int64_t query_int(std::string_view query) {
    auto connection = manager_->open_connection();
    auto stmt = connection->prepare(query);
    EXPECT_TRUE(stmt) << stmt.error().message;
    EXPECT_TRUE(stmt->step().value_or(false));
    // Reads only the first column of the first row; -999 stands out in a failed comparison when
    // that value cannot be read.
    return stmt->integer_at(0).value_or(-999);
  }

  // Members are destroyed in reverse order: the fixture lets go of the manager first, and the
  // folder under it is removed last.
  TempDir temp_;
  LogCapture log_;
  std::shared_ptr<ManualClock> clock_;
  std::shared_ptr<settings::SettingsStore> settings_;
  std::shared_ptr<RecordingEvents> events_;
  std::shared_ptr<HistoryManager> manager_;
};

}  // namespace parlavo::history::testing
