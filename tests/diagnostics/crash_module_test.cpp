// The crash module's start-up and window errors, as the setting decides.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <vector>

#include "diagnostics/crash/crash_module.hpp"
#include "diagnostics/crash/marker.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/temp_dir.hpp"
#include "text/unicode.hpp"

namespace parlavo::diagnostics_test {
namespace {

using namespace diagnostics::crash;
using parlavo::testing::LogCapture;
using settings::CrashReports;

// Runs a crash module against a temporary data directory and records what it asks of its
// surroundings, so no window or network is involved. The callbacks write to the fixture's vectors:
// pending counts go to emitted_, send delays to sends_. The setting is read through a callback as
// well, so a test can change choice_ after make() and the same module follows it. Reports and the
// running marker are real files below crash_dir(), which tests seed before init or read back
// afterwards.
class CrashModuleTest : public ::testing::Test {
 protected:
  std::unique_ptr<CrashModule> make() {
    CrashServices services;
    services.app_version = "1.0.5";
    services.crash_reports = [this] { return choice_; };
    services.emit_pending = [this](std::uint32_t count) { emitted_.push_back(count); };
    services.start_send = [this](std::chrono::seconds delay) { sends_.push_back(delay); };
    services.install_capture = false;
    return std::make_unique<CrashModule>(std::move(services));
  }
  std::filesystem::path crash_dir() const { return data_.path() / "crash-reports"; }
  // Ids run from old-0 upwards. A failed write ends only this helper, because ASSERT returns from
  // the function it stands in.
  void seed_reports(int count) {
    for (int i = 0; i < count; ++i) {
      ASSERT_TRUE(write_report(crash_dir(), {"old-" + std::to_string(i), CrashKind::panic, "2020-01-01T00:00:00Z", "1.0.0",
                                             "m", std::nullopt, std::nullopt}));
    }
  }
  // Matches the whole message and the level, so the same text logged at another level does not
  // count.
  bool has_warning(const LogCapture& logs, std::string_view text) const {
    for (const auto& line : logs.lines()) {
      if (line.message == text && line.level == spdlog::level::warn) return true;
    }
    return false;
  }

  testing::TempDir data_;
  CrashReports choice_ = CrashReports::Ask;
  std::vector<std::uint32_t> emitted_;
  std::vector<std::chrono::seconds> sends_;
};

TEST_F(CrashModuleTest, StartWritesTheMarkerAndRegistersTheDirectory) {
  auto crash = make();
  crash->init(data_.path());
  ASSERT_TRUE(crash->dir());
  EXPECT_EQ(crash->dir()->path, crash_dir());
  const auto marker = read_running_marker(crash_dir());
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->app_version, "1.0.5");
  EXPECT_EQ(marker->pid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_TRUE(emitted_.empty());
  crash->remove_running_marker();
  EXPECT_FALSE(read_running_marker(crash_dir()));
}

TEST_F(CrashModuleTest, WaitingReportsFollowTheSetting) {
  seed_reports(3);
  // The temporary module is gone at the end of the statement; the reports stay on disk for the
  // next one, as across program starts.
  make()->init(data_.path());
  EXPECT_EQ(emitted_, std::vector<std::uint32_t>{3});

  choice_ = CrashReports::Always;
  make()->init(data_.path());
  ASSERT_EQ(sends_.size(), 1u);
  // Waiting reports are sent 20 seconds after the start, while a new window error under the same
  // setting asks for a delay of 0.
  EXPECT_EQ(sends_[0], std::chrono::seconds(20));

  choice_ = CrashReports::Never;
  auto crash = make();
  crash->init(data_.path());
  // The send callback only noted a delay, so nothing was sent before; it is the setting that
  // empties the list.
  EXPECT_TRUE(crash->pending().empty());
}

TEST_F(CrashModuleTest, NoDataDirectoryMeansReportingOff) {
  LogCapture logs;
  auto crash = make();
  // An error takes the place of the path here; every later call has to cope without a directory.
  crash->init(fail("no home"));
  EXPECT_TRUE(has_warning(logs, "crash: the app data directory is unknown; reports are off for this run"));
  EXPECT_FALSE(crash->dir());
  crash->record_window_error("boom", std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(crash_dir()));
  EXPECT_TRUE(crash->pending().empty());
  EXPECT_EQ(crash->discard_report("x"), std::unexpected(std::string("unsupported")));
}

TEST_F(CrashModuleTest, WindowErrorUnderEachSetting) {
  auto crash = make();
  crash->init(data_.path());
  crash->record_window_error("TypeError at /home/anna/app.js", "app.js:3");
  auto listed = crash->pending();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].kind, CrashKind::window_error);
  // The user's name in a home path is replaced before the report is stored, while the rest of the
  // path stays.
  EXPECT_EQ(listed[0].message, "TypeError at /home/…/app.js");
  EXPECT_EQ(listed[0].location, "app.js:3");
  EXPECT_EQ(listed[0].thread, std::nullopt);
  EXPECT_EQ(emitted_, std::vector<std::uint32_t>{1});

  // Under ask the count is always 1, however many wait.
  crash->record_window_error("second", std::nullopt);
  EXPECT_EQ(emitted_, (std::vector<std::uint32_t>{1, 1}));

  choice_ = CrashReports::Always;
  crash->record_window_error("third", std::nullopt);
  ASSERT_EQ(sends_.size(), 1u);
  EXPECT_EQ(sends_[0], std::chrono::seconds(0));

  choice_ = CrashReports::Never;
  crash->record_window_error("fourth", std::nullopt);
  // The first three errors were stored; the fourth came under Never and was not, yet the earlier
  // ones remain listed.
  EXPECT_EQ(crash->pending().size(), 3u);
}

TEST_F(CrashModuleTest, SixthWindowErrorOnlyLogs) {
  LogCapture logs;
  auto crash = make();
  crash->init(data_.path());
  // e0 to e4 fill the limit of five, so e5 is the sixth and leaves only a log line.
  for (int i = 0; i < 6; ++i) crash->record_window_error("e" + std::to_string(i), std::nullopt);
  EXPECT_EQ(crash->pending().size(), 5u);
  EXPECT_TRUE(has_warning(logs, "crash: window error 6 of this run, not written"));
  EXPECT_FALSE(has_warning(logs, "crash: window error 5 of this run, not written"));
}

TEST_F(CrashModuleTest, DiscardAndDiscardAll) {
  seed_reports(2);
  auto crash = make();
  crash->init(data_.path());
  EXPECT_TRUE(crash->discard_report("old-0"));
  EXPECT_TRUE(crash->discard_report("old-0"));  // already gone
  // An id that names no report still counts as success and removes nothing: of the two seeded,
  // old-1 is left.
  EXPECT_TRUE(crash->discard_report(".."));
  EXPECT_EQ(crash->pending().size(), 1u);
  crash->discard_all();
  EXPECT_TRUE(crash->pending().empty());
}

TEST(CrashBody, LinesInOrderAndCutAt4000) {
  CrashReport report{"1-panic-0", CrashKind::unclean_exit, "2026-01-01T00:00:00Z", "0.9.0", "gone", std::nullopt, std::nullopt};
  // Without a thread or location their lines are left out entirely.
  EXPECT_EQ(crash_body(report), "Crash report: unclean_exit\nat: 2026-01-01T00:00:00Z\nversion: 0.9.0\nmessage: gone");
  report.thread = "main";
  report.location = "a.cpp:1";
  EXPECT_EQ(crash_body(report),
            "Crash report: unclean_exit\nat: 2026-01-01T00:00:00Z\nversion: 0.9.0\nthread: main\nlocation: a.cpp:1\nmessage: gone");
  report.message = std::string(5000, 'x');
  const auto body = crash_body(report);
  // The limit counts characters of the whole body, header lines and the closing ellipsis included:
  // 3999 plus the ellipsis, which alone takes three bytes in UTF-8. The message comes last, so the
  // cut falls in it.
  EXPECT_EQ(text::char_count(body), 4000u);
  EXPECT_TRUE(body.ends_with("x…"));
}

}  // namespace
}  // namespace parlavo::diagnostics_test
