/*
 * Checks which console lines a directive string lets through and how the log file is laid out,
 * limited and rotated. The filter tests turn a string into a filter and ask it about a target and
 * a level number. The file tests write through a real sink into a temporary directory; the level
 * limit and the manual clock are shared between test and sink, so a test can change either one
 * while the logger is in use.
 */
#include "shell/log_setup.hpp"

#include <gtest/gtest.h>
#include <spdlog/logger.h>

#include <filesystem>
#include <fstream>

namespace parlavo::shell {
namespace {

namespace fs = std::filesystem;

// One row: a directive string, then the question put to the filter it yields. Levels count up with
// detail, from 1 for error to 5 for trace.
struct FilterCase {
  const char* env;  // nullptr: unset
  const char* target;
  int level;
  bool shown;
};

TEST(ConsoleFilter, DirectivesDecideByLongestMatchingTarget) {
  // Unset and empty differ: unset lets info (3) through but not debug (4), while empty lets error
  // (1) through but not warn (2). In "warn,parlavo_app_lib::audio=trace" the recorder target takes
  // the longer directive, so 5 passes; the settings target is left with the bare warn, so 3 is
  // refused. A target named without a level lets even trace through.
  const FilterCase cases[] = {
      {nullptr, "parlavo_app_lib::settings", 3, true},
      {nullptr, "parlavo_app_lib::settings", 4, false},
      {"", "parlavo_app_lib", 1, true},
      {"", "parlavo_app_lib", 2, false},
      {"parlavo_app_lib=debug", "parlavo_app_lib::audio", 4, true},
      {"parlavo_app_lib=debug", "other_crate", 1, false},
      {"warn,parlavo_app_lib::audio=trace", "parlavo_app_lib::audio::recorder", 5, true},
      {"warn,parlavo_app_lib::audio=trace", "parlavo_app_lib::settings", 3, false},
      {"trace,parlavo_app_lib=off", "parlavo_app_lib::x", 1, false},
      {"parlavo_app_lib", "parlavo_app_lib::x", 5, true},
      {"info/foo.*bar", "t", 3, true},
      // Unparseable values fall back to info for everything.
      {"a/b/c", "t", 3, true},
      {"a=b=c", "t", 4, false},
      {"x=loud", "t", 3, true},
      {"info/(", "t", 3, true},
  };
  for (const auto& c : cases) {
    auto choice = console_filter_from_env(c.env);
    // The null env is swapped for a text because streaming a null char pointer is undefined.
    EXPECT_EQ(choice.filter.allows(c.target, c.level), c.shown)
        << (c.env ? c.env : "(unset)") << " " << c.target << " " << c.level;
  }
}

TEST(LogLimits, EachLevelLetsItselfAndTheMoreSevereThrough) {
  const std::vector<std::pair<settings::LogLevel, int>> cases = {{settings::LogLevel::Trace, 5},
                                                                 {settings::LogLevel::Debug, 4},
                                                                 {settings::LogLevel::Info, 3},
                                                                 {settings::LogLevel::Warn, 2},
                                                                 {settings::LogLevel::Error, 1}};
  for (const auto& [level, limit] : cases) EXPECT_EQ(level_limit_of(level), limit);
}

TEST(ConsoleFilter, OnlyUnparseableValuesWarn) {
  EXPECT_FALSE(console_filter_from_env(nullptr).warning);
  EXPECT_FALSE(console_filter_from_env("").warning);
  EXPECT_FALSE(console_filter_from_env("debug").warning);
  auto bad = console_filter_from_env("x=loud");
  // An ASSERT, because the next lines dereference the optional.
  ASSERT_TRUE(bad.warning);
  EXPECT_NE(bad.warning->find("x=loud"), std::string::npos);
  EXPECT_NE(bad.warning->find("falls back to info"), std::string::npos);
}

class LogFileTest : public ::testing::Test {
 protected:
  // The process id keeps test processes running side by side apart. Tests within one process reuse
  // the path, so anything left there is removed first.
  LogFileTest() : dir_(fs::temp_directory_path() / ("parlavo-log-" + std::to_string(::getpid()))) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  ~LogFileTest() override { fs::remove_all(dir_); }

  // Sorted, as directory_iterator promises no order.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  std::shared_ptr<spdlog::logger> logger(spdlog::sink_ptr sink) {
    auto l = std::make_shared<spdlog::logger>("parlavo_app_lib::test", sink);
    // A spdlog logger starts at info and would drop trace lines before the sink saw them. Opened
    // up to trace, it leaves the decision to the sink and limits_.
    l->set_level(spdlog::level::trace);
    return l;
  }

  fs::path dir_;
  std::shared_ptr<LogLimits> limits_ = std::make_shared<LogLimits>();
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
};

TEST_F(LogFileTest, LinesHaveTheFileLayoutAndRespectTheLimit) {
  auto log = logger(make_log_file_sink(dir_, limits_, clock_));
  log->info("hello");
  log->trace("hidden at the default debug limit");
  // The sink already exists, so it has to consult the shared limit for each line rather than keep
  // the value it was built with.
  limits_->level_limit = 5;
  log->trace("now shown");
  log->flush();
  std::ifstream in(dir_ / "parlavo.log");
  std::string first, second, third;
  std::getline(in, first);
  std::getline(in, second);
  EXPECT_TRUE(first.ends_with("[parlavo_app_lib::test][INFO] hello")) << first;
  // The time varies, so its length is checked instead: date and time in brackets take 22
  // characters, with nothing between them and the target.
  EXPECT_EQ(first.size(), std::string("[2026-03-01][08:15:02]").size() + std::string("[parlavo_app_lib::test][INFO] hello").size());
  EXPECT_TRUE(second.ends_with("[TRACE] now shown")) << second;
  // The hidden line was dropped for good, not held back until the limit rose.
  EXPECT_FALSE(std::getline(in, third));
}

TEST_F(LogFileTest, AFullFileIsRotatedBeforeTheFirstLine) {
  // The temporary stream closes at the end of this statement, so the file has its full size on
  // disk before the sink opens it.
  std::ofstream(dir_ / "parlavo.log") << std::string(kMaxLogFileBytes, 'x');
  auto log = logger(make_log_file_sink(dir_, limits_, clock_));
  log->info("fresh");
  log->flush();
  auto files = names();
  ASSERT_EQ(files.size(), 2U);
  // Picks whichever of the two names is not the current log: index 1 if parlavo.log sorts first,
  // otherwise 0. The old content must have moved there whole.
  EXPECT_EQ(fs::file_size(dir_ / files[1 - (files[0] == "parlavo.log" ? 0 : 1)]), kMaxLogFileBytes);
  EXPECT_LT(fs::file_size(dir_ / "parlavo.log"), 100U);
}

TEST_F(LogFileTest, ManyRotationsKeepTheCurrentFileAndTwoEarlierOnes) {
  auto log = logger(make_log_file_sink(dir_, limits_, clock_));
  const std::string line(1'000'000, 'y');
  // Some 30 MB pass through, and the clock moves on after each line so that no two lines share a
  // time.
  for (int i = 0; i < 30; ++i) {
    log->info(line);
    clock_->advance(std::chrono::seconds(1));
  }
  log->flush();
  auto files = names();
  EXPECT_EQ(files.size(), 3U);
  EXPECT_EQ(std::count(files.begin(), files.end(), "parlavo.log"), 1);
  // The limit binds each file, so a line that would overflow it has to trigger the rotation before
  // it is written.
  for (const auto& name : files) EXPECT_LE(fs::file_size(dir_ / name), kMaxLogFileBytes) << name;
}

}  // namespace
}  // namespace parlavo::shell
