/*
 * Checks which log records a page receives as events, driving the gate through two shared atomics
 * that its callbacks read on demand. Because the test keeps both atomics, it can open the gate and
 * move the limit between records without rebuilding the service.
 */
#include "framework/services/logging.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "runtime/log.hpp"
#include "support/app_fixture.hpp"

namespace parlavo::fw {
namespace {

TEST(FrontendLog, RecordsReachListeningWindowsOnlyWhileEnabledAndWithinTheLimit) {
  auto enabled = std::make_shared<std::atomic<bool>>(false);
  // A record passes when its level number is no higher than the limit: at 3, info (3) and error
  // (1) pass while debug does not.
  auto limit = std::make_shared<std::atomic<int>>(3);
  testing::AppFixture f({}, [&](AppBuilder& b) {
    b.service(std::make_shared<LoggingService>(
        LoggingConfig{{}, FrontendLogGate{[enabled] { return enabled->load(); }, [limit] { return limit->load(); }}}));
  });
  // Installs the targets as the start-up does.
  f.app->service<LoggingService>().on_start(*f.app);
  f.host->page("main").listen(kLogEvent, 7);
  f.settle();

  auto logger = log::get("parlavo_app_lib::test");
  logger->set_level(spdlog::level::trace);
  logger->info("off: not forwarded");
  enabled->store(true);
  logger->debug("above the limit: not forwarded");
  logger->info("forwarded info");
  logger->error("forwarded error");
  limit->store(9);  // capped at trace
  logger->trace("forwarded trace");
  f.settle();

  std::vector<std::string> got;
  for (const auto& d : f.host->page("main").received()) got.push_back(d.payload.text);
  EXPECT_EQ(got, (std::vector<std::string>{R"({"level":3,"message":"forwarded info"})",
                                           R"({"level":1,"message":"forwarded error"})",
                                           R"({"level":5,"message":"forwarded trace"})"}));
  EXPECT_TRUE(f.host->page("recording_overlay").received().empty());
  // The sinks belong to the process rather than to the fixture, so they are emptied before the
  // fixture goes.
  log::set_sinks({});
}

}  // namespace
}  // namespace parlavo::fw
