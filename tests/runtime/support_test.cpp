/*
 * Covers small runtime helpers independently of each other: a hand-driven clock, the result type,
 * resource lookup, log lines and the restoring of a user's environment. The resource and log tests
 * change process-wide state, an environment variable and the set of log sinks, and withdraw both
 * before they end.
 */
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "runtime/clock.hpp"
#include "runtime/error.hpp"
#include "runtime/log.hpp"
#include "runtime/named_thread.hpp"
#include "runtime/resources.hpp"
#include "runtime/user_environment.hpp"

namespace parlavo {
namespace {

using namespace std::chrono_literals;

TEST(ManualClock, MovesOnlyWhenAdvancedAndKeepsBothTimeLinesTogether) {
  ManualClock clock;
  auto steady = clock.now();
  auto millis = clock.unix_millis();
  EXPECT_EQ(clock.now(), steady);
  clock.advance(1500ms);
  // Only differences are compared, since the two time lines need not share a starting point.
  EXPECT_EQ(clock.now() - steady, 1500ms);
  EXPECT_EQ(clock.unix_millis() - millis, 1500);
}

Result<int> parse_positive(int value) {
  // Zero is refused too; both returns convert implicitly, fail() to the error side and the plain
  // int to the value side.
  if (value <= 0) return fail("not positive");
  return value;
}

TEST(Result, CarriesValueOrError) {
  EXPECT_EQ(parse_positive(3).value(), 3);
  EXPECT_EQ(parse_positive(-1).error().message, "not positive");
}

TEST(Resources, EnvironmentRootComesFirst) {
  namespace fs = std::filesystem;
  // The process id keeps test processes running at the same time out of each other's folder.
  auto root = fs::temp_directory_path() / ("parlavo-res-" + std::to_string(::getpid()));
  fs::create_directories(root / "sounds");
  std::ofstream(root / "sounds" / "start.wav") << "x";
  ::setenv("PARLAVO_RESOURCES", root.c_str(), 1);
  EXPECT_EQ(resolve_resource("sounds/start.wav"), root / "sounds" / "start.wav");
  EXPECT_EQ(resolve_resource("sounds/missing.wav"), std::nullopt);
  ::unsetenv("PARLAVO_RESOURCES");
  fs::remove_all(root);
}

TEST(Log, LinesCarryTargetAndFullThreadName) {
  std::ostringstream captured;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(captured);
  sink->set_formatter(log::make_default_formatter());
  log::add_sink(sink);
  // At 21 bytes this is longer than the 15 Linux keeps, so finding it whole shows that the line
  // does not use the system's thread name.
  set_current_thread_name("parlavo-paste-restore");
  log::get("parlavo_app_lib::runtime::test")->info("hello {}", 7);
  // Must happen before captured goes out of scope, because the sink holds only a reference to that
  // stream.
  log::remove_sink(sink);
  auto line = captured.str();
  EXPECT_NE(line.find("[parlavo_app_lib::runtime::test]"), std::string::npos) << line;
  EXPECT_NE(line.find("[parlavo-paste-restore]"), std::string::npos) << line;
  EXPECT_NE(line.find("hello 7"), std::string::npos) << line;
}

// Only the XDG folder variables come back, each from its own handed-on
// value; nothing handed on changes nothing.
TEST(UserEnvironment, GivesBackOnlyTheHandedOnXdgFolders) {
  using runtime::EnvironmentChange;
  const char* plain[] = {"XDG_CONFIG_HOME=/own/config", "HOME=/home/someone", nullptr};
  EXPECT_TRUE(runtime::user_environment_changes(plain).empty());
  // A filled copy yields two changes, the variable set to the handed-on value and the copy
  // removed. An empty copy removes both, nullopt meaning unset. LD_PRELOAD is no XDG folder and
  // XDG_CONFIG_HOMEX is no exact match, so neither yields a change.
  const char* handed[] = {"XDG_CONFIG_HOME=/own/config",         "PARLAVO_USER_XDG_CONFIG_HOME=/home/someone/.config",
                          "PARLAVO_USER_XDG_CACHE_HOME=",        "PARLAVO_USER_LD_PRELOAD=/tmp/evil.so",
                          "PARLAVO_USER_XDG_CONFIG_HOMEX=/wrong", nullptr};
  EXPECT_EQ(runtime::user_environment_changes(handed),
            (std::vector<EnvironmentChange>{{"XDG_CONFIG_HOME", "/home/someone/.config"},
                                            {"PARLAVO_USER_XDG_CONFIG_HOME", std::nullopt},
                                            {"XDG_CACHE_HOME", std::nullopt},
                                            {"PARLAVO_USER_XDG_CACHE_HOME", std::nullopt}}));
}

}  // namespace
}  // namespace parlavo
