/*
 * Tests the path of an event from emit or emit_to to the handlers in the pages and to native
 * listeners. Pages subscribe by commands and deliveries are queued to the main thread, so the
 * tests call settle() after subscribing and again before looking at received(). Native listeners
 * are the exception, as they run during the emit itself. The tests also cover holding events for
 * hidden windows, the end of subscriptions, name checks and ordering between threads.
 */
#include <gtest/gtest.h>

#include <thread>

#include "support/app_fixture.hpp"

namespace parlavo::fw {
namespace {

using nlohmann::json;
using testing::AppFixture;

// Flattens deliveries to "name payload" in order of arrival, so one comparison covers content,
// order and number. The payload is the raw JSON text and is not parsed.
std::vector<std::string> names_and_payloads(const std::vector<PageEventDelivery>& received) {
  std::vector<std::string> out;
  for (const auto& d : received) out.push_back(d.name + " " + d.payload.text);
  return out;
}

// A broadcast goes to each window subscribed to that name, a targeted event to one window, and
// there only if it has subscribed. notice_overlay never subscribes and so receives nothing.
TEST(Events, EmitReachesSubscribedWindowsAndEmitToOnlyItsTarget) {
  AppFixture f;
  f.host->page("main").listen("model-state-changed", 11);
  f.host->page("recording_overlay").listen("model-state-changed", 21);
  f.host->page("recording_overlay").listen("mic-level", 22);
  // The subscriptions have to be processed before the first emit, or the events would find no one
  // listening.
  f.settle();

  auto& events = f.app->events();
  ASSERT_TRUE(events.emit("model-state-changed", RawJson{R"({"loaded":true})"}));
  // Success means the event was accepted, not that a page got it.
  ASSERT_TRUE(events.emit_to("main", "mic-level", RawJson{"0.5"}));  // main has no such subscription
  ASSERT_TRUE(events.emit_to("recording_overlay", "mic-level", RawJson{"0.25"}));
  f.settle();

  EXPECT_EQ(names_and_payloads(f.host->page("main").received()),
            std::vector<std::string>{R"(model-state-changed {"loaded":true})"});
  EXPECT_EQ(names_and_payloads(f.host->page("recording_overlay").received()),
            (std::vector<std::string>{R"(model-state-changed {"loaded":true})", "mic-level 0.25"}));
  EXPECT_TRUE(f.host->page("notice_overlay").received().empty());
  // The number the page passed to listen() comes back with the delivery, so the page can tell
  // which handler to call.
  EXPECT_EQ(f.host->page("main").received().at(0).handler_ids, std::vector<std::uint64_t>{11});
}

// A latest-only event sent to a hidden window is held, the last replacing
// the ones before, and given when the window is shown; a shown window and
// other events are not touched.
TEST(Events, ALatestOnlyEventWaitsForAHiddenWindowToBeShownAsItsLatestPayload) {
  AppFixture f;
  f.host->page("main").listen("mic-level", 1);
  f.host->page("recording_overlay").listen("mic-level", 2);
  f.host->page("recording_overlay").listen("notice", 3);
  f.settle();
  auto& events = f.app->events();
  // Holding needs both this mark on the event name and a hidden target; the steps below vary one
  // of them at a time.
  events.keep_latest_while_hidden("mic-level");
  events.set_window_shown("recording_overlay", false);
  // For the hidden overlay, 0.1 and 0.2 are replaced and 0.3 remains held, while main, which is
  // not hidden, gets all three.
  for (const char* level : {"0.1", "0.2", "0.3"}) {
    ASSERT_TRUE(events.emit_to("recording_overlay", "mic-level", RawJson{level}));
    ASSERT_TRUE(events.emit_to("main", "mic-level", RawJson{level}));
  }
  // Not marked as latest-only, so it is delivered although the window is hidden.
  ASSERT_TRUE(events.emit_to("recording_overlay", "notice", RawJson{"1"}));
  // The broadcast reaches the hidden window too, and it leaves the held 0.3 in place.
  ASSERT_TRUE(events.emit("mic-level", RawJson{"0.4"}));  // a broadcast goes out
  f.settle();
  EXPECT_EQ(names_and_payloads(f.host->page("recording_overlay").received()),
            (std::vector<std::string>{"notice 1", "mic-level 0.4"}));
  EXPECT_EQ(names_and_payloads(f.host->page("main").received()),
            (std::vector<std::string>{"mic-level 0.1", "mic-level 0.2", "mic-level 0.3", "mic-level 0.4"}));

  // Showing the window releases the held 0.3 as its third delivery, after "notice 1" and the
  // broadcast 0.4.
  events.set_window_shown("recording_overlay", true);
  f.settle();
  ASSERT_EQ(f.host->page("recording_overlay").received().size(), 3u);
  EXPECT_EQ(names_and_payloads(f.host->page("recording_overlay").received()).back(), "mic-level 0.3");
  ASSERT_TRUE(events.emit_to("recording_overlay", "mic-level", RawJson{"0.5"}));
  f.settle();
  EXPECT_EQ(names_and_payloads(f.host->page("recording_overlay").received()).back(), "mic-level 0.5")
      << "shown again, it gets each one";
  // The held payload was used up by the first showing. The count stays at 4: the notice, then 0.4,
  // 0.3 and 0.5.
  events.set_window_shown("recording_overlay", true);
  f.settle();
  EXPECT_EQ(f.host->page("recording_overlay").received().size(), 4u) << "nothing held is given twice";
}

TEST(Events, UnlistenAndReloadEndSubscriptions) {
  AppFixture f;
  auto first = f.host->page("main").listen("notice", 1);
  f.host->page("main").listen("notice", 2);
  f.host->page("notice_overlay").listen("notice", 3);
  f.settle();
  // listen() resolves to the id of the subscription, which is what unlisten expects; it is not the
  // handler number 1 that the page chose.
  const auto id = std::stoull(first.outcome()->text);
  // Another window cannot end main's subscription.
  f.host->page("notice_overlay").invoke("plugin:event|unlisten", {{"event", "notice"}, {"eventId", id}});
  f.settle();
  ASSERT_TRUE(f.app->events().emit("notice", RawJson::null()));
  f.settle();
  // Two handlers in one window share a single delivery that lists both ids. That 1 is still among
  // them shows that the attempt from notice_overlay had no effect.
  EXPECT_EQ(f.host->page("main").received().at(0).handler_ids, (std::vector<std::uint64_t>{1, 2}));

  auto gone = f.host->page("main").invoke("plugin:event|unlisten", {{"event", "notice"}, {"eventId", id}});
  // A reload ends the subscriptions of the page without any unlisten call.
  f.host->page("notice_overlay").reload();
  f.settle();
  EXPECT_EQ(gone.outcome(), testing::resolved("null"));
  ASSERT_TRUE(f.app->events().emit("notice", RawJson::null()));
  f.settle();
  ASSERT_EQ(f.host->page("main").received().size(), 2u);
  // After main's own unlisten only handler 2 is left, and the window still gets its delivery.
  EXPECT_EQ(f.host->page("main").received().at(1).handler_ids, std::vector<std::uint64_t>{2});
  EXPECT_TRUE(f.host->page("notice_overlay").received().empty());
}

// The listener writes its variables on the emitting thread, and the test reads them only after
// join(), so no lock is needed.
TEST(Events, NativeListenersRunOnTheEmittingThreadBeforeAnyPageDelivery) {
  AppFixture f;
  f.host->page("main").listen("model-state-changed", 1);
  f.settle();
  std::thread::id listener_thread;
  // Starts at a value that cannot pass, so a listener that never ran is not mistaken for one that
  // saw 0 deliveries.
  std::size_t pages_at_listener = 99;
  const auto id = f.app->events().listen("model-state-changed", [&](const RawJson& payload) {
    EXPECT_EQ(payload.text, "1");
    listener_thread = std::this_thread::get_id();
    pages_at_listener = f.host->page("main").received().size();
  });
  std::thread emitter([&] { ASSERT_TRUE(f.app->events().emit("model-state-changed", RawJson{"1"})); });
  // Has to be read before join(), because a joined thread no longer has an id.
  const auto emitter_id = emitter.get_id();
  emitter.join();
  EXPECT_EQ(listener_thread, emitter_id);
  EXPECT_EQ(pages_at_listener, 0u);
  f.settle();
  EXPECT_EQ(f.host->page("main").received().size(), 1u);

  f.app->events().unlisten(id);
  // Cleared to the id that stands for no thread; it stays that way only if the removed listener is
  // not called again.
  listener_thread = {};
  ASSERT_TRUE(f.app->events().emit("model-state-changed", RawJson{"1"}));
  EXPECT_EQ(listener_thread, std::thread::id{});
}

// The good names cover letters, digits and the marks - / : and _. Spaces, dots, quotes, non-ASCII
// letters and the empty name are refused, both when emitting and when a page tries to listen.
TEST(Events, NamesAreChecked) {
  AppFixture f;
  for (const auto* good : {"mic-level", "model-state-changed", "a/b:c_d", "X9"}) {
    EXPECT_TRUE(EventHub::valid_name(good)) << good;
  }
  for (const auto* bad : {"", "with space", "dot.name", "quote\"", "ümlaut"}) {
    EXPECT_FALSE(EventHub::valid_name(bad)) << bad;
    EXPECT_FALSE(f.app->events().emit(bad, RawJson::null())) << bad;
  }
  auto call = f.host->page("main").listen("bad name", 1);
  f.settle();
  EXPECT_EQ(call.outcome(), testing::rejected("invalid event name `bad name`"));
}

// Events of the two threads may mix in any way, but those of one thread must arrive in the order
// they were sent.
TEST(Events, OrderPerEmittingThreadIsKept) {
  AppFixture f;
  f.host->page("main").listen("tick", 1);
  f.settle();
  constexpr int kPerThread = 200;
  const auto emit_run = [&](const char* tag) {
    // Each payload is an array such as ["a",0], giving the sender and its running number.
    for (int i = 0; i < kPerThread; ++i) ASSERT_TRUE(f.app->events().emit("tick", RawJson{json({tag, i}).dump()}));
  };
  std::thread a(emit_run, "a"), b(emit_run, "b");
  a.join();
  b.join();
  f.settle();
  std::map<std::string, int> next;
  for (const auto& d : f.host->page("main").received()) {
    const auto v = json::parse(d.payload.text);
    // Compares with the number expected next from that sender, which starts at 0, and then moves
    // it on. A lost, doubled or swapped event breaks the sequence, and the totals below catch any
    // missing at the end.
    EXPECT_EQ(v[1].get<int>(), next[v[0]]++);
  }
  EXPECT_EQ(next["a"], kPerThread);
  EXPECT_EQ(next["b"], kPerThread);
}

// With the loop closed there is nothing left to carry the delivery, so emit reports failure.
TEST(Events, EmitAfterTheLoopHasEndedFails) {
  AppFixture f;
  f.app->main_thread().close();
  EXPECT_FALSE(f.app->events().emit("tick", RawJson::null()));
}

}  // namespace
}  // namespace parlavo::fw
