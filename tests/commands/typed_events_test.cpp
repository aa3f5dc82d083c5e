#include "commands/typed_events.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "commands/type_registry.hpp"
#include "support/app_fixture.hpp"

namespace parlavo::commands {
namespace {

TEST(TypedEventsAfterMounting, AWorkersEventReachesEveryWindowUnderItsPlainName) {
  fw::testing::AppFixture f;
  mount_event_names(*f.app);
  for (const auto* label : {"main", "recording_overlay", "notice_overlay"}) {
    f.host->page(label).listen("history-update-payload", 1);
  }
  f.settle();
  std::thread worker([&] { ASSERT_TRUE(emit_typed(*f.app, history::HistoryUpdatePayload{history::HistoryCleared{}})); });
  worker.join();
  f.settle();
  for (const auto* label : {"main", "recording_overlay", "notice_overlay"}) {
    ASSERT_EQ(f.host->page(label).received().size(), 1u) << label;
    EXPECT_EQ(f.host->page(label).received()[0].name, "history-update-payload");
    EXPECT_EQ(f.host->page(label).received()[0].payload.text, R"({"action":"cleared"})");
  }
}

TEST(TypedEventsDeathTest, SendingBeforeMountingIsFatal) {
  EXPECT_EXIT(
      {
        fw::testing::AppFixture f;
        (void)emit_typed(*f.app, history::HistoryUpdatePayload{history::HistoryCleared{}});
      },
      ::testing::ExitedWithCode(101), "event history-update-payload sent before the event names were mounted");
}

}  // namespace
}  // namespace parlavo::commands
