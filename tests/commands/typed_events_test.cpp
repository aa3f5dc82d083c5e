/*
 * Checks typed events from the sending call to what the windows' pages receive, and the two
 * misuses that end the process with code 101. The names have to be mounted on the app before the
 * first send. Pages listen by plain name, and the fixture is settled once after listening and
 * again after sending, before the received list is read.
 */
#include "commands/typed_events.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "commands/type_registry.hpp"
#include "commands/updater_install.hpp"
#include "support/app_fixture.hpp"

namespace parlavo::commands {

namespace {
struct SecondHistoryEvent {};
}  // namespace

// A fifth event that takes a name one of the four already has.
template <>
struct TypedEvent<SecondHistoryEvent> {
  static constexpr std::string_view name = "history-update-payload";
};

namespace {

TEST(TypedEventsAfterMounting, AWorkersEventReachesEveryWindowUnderItsPlainName) {
  fw::testing::AppFixture f;
  mount_event_names(*f.app);
  for (const auto* label : {"main", "recording_overlay", "notice_overlay"}) {
    f.host->page(label).listen("history-update-payload", 1);
  }
  f.settle();
  // An assertion that fails in the lambda returns only from the lambda, so the join and the checks
  // below still run. Joining first means the send has returned before the main thread settles.
  std::thread worker([&] { ASSERT_TRUE(emit_typed(*f.app, history::HistoryUpdatePayload{history::HistoryCleared{}})); });
  worker.join();
  f.settle();
  for (const auto* label : {"main", "recording_overlay", "notice_overlay"}) {
    // Exactly one delivery per window; stopping here also keeps the [0] below off an empty list.
    ASSERT_EQ(f.host->page(label).received().size(), 1u) << label;
    EXPECT_EQ(f.host->page(label).received()[0].name, "history-update-payload");
    EXPECT_EQ(f.host->page(label).received()[0].payload.text, R"({"action":"cleared"})");
  }
}

TEST(TypedEventsAfterMounting, TheUpdatersEventsGoOutUnderTheirTypedNames) {
  fw::testing::AppFixture f;
  mount_event_names(*f.app);
  auto main = f.host->page("main");
  main.listen("update-state", 1);
  main.listen("updater-progress", 2);
  f.settle();
  const auto events = window_updater_events(*f.app);
  ASSERT_TRUE(events->emit_update_state(updater::AvailableUpdate{"1.2.0", std::nullopt}));
  ASSERT_TRUE(events->emit_progress(40, std::nullopt));
  ASSERT_TRUE(events->emit_progress(80, 80));
  f.settle();
  // Both listeners' events land in one list in sending order: the state, then 40 with a null
  // total, then 80 of 80.
  const auto& got = main.received();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].name, "update-state");
  EXPECT_EQ(got[0].payload.text, R"({"found":{"version":"1.2.0","notes":null}})");
  EXPECT_EQ(got[1].name, "updater-progress");
  EXPECT_EQ(got[1].payload.text, R"({"downloaded":40,"total":null})");
  EXPECT_EQ(got[2].payload.text, R"({"downloaded":80,"total":80})");
}

TEST(TypedEventsDeathTest, AFifthEventUnderATakenNameStopsTheStart) {
  // The statement runs in a child process, so it builds its own fixture, and the exit code and
  // error output are matched from outside.
  EXPECT_EXIT(
      {
        fw::testing::AppFixture f;
        mount_event_names(*f.app);
        declare_typed_event<SecondHistoryEvent>(*f.app->state().get<fw::EventNameTable>());
      },
      ::testing::ExitedWithCode(101), "Another event with name history-update-payload is already registered!");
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
