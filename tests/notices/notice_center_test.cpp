/*
 * Runs the notice center against a desktop that records each step as a text line and a clock that
 * the test moves by hand. A card is placed, sent to the page and shown, lives until a dismiss or
 * its deadline, then fades before the window is hidden and the next waiting card gets its turn.
 * Lines carry virtual time, so intervals can be checked exactly. Tests wait for a line or for the
 * worker to park before they advance the clock, which keeps both sides in step.
 */
#include "notices/notice_center.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <limits>
#include <memory>

#include "notices/notice_json.hpp"
#include "notices/virtual_timeline.hpp"
#include "overlay/fake_desktop.hpp"
#include "runtime/log.hpp"

namespace parlavo::notices {
namespace {

using namespace std::chrono_literals;
using overlay::testing::FakeDesktop;
using testing::VirtualTimeline;
using Ids = std::vector<std::uint32_t>;

constexpr auto kHideEvent = "emit hide-notice null";
constexpr auto kHidden = "hide notice_overlay";

struct CenterFixture : ::testing::Test {
  std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
  std::shared_ptr<VirtualTimeline> timeline = std::make_shared<VirtualTimeline>();
  std::unique_ptr<NoticeCenter> center;
  NoticeIds ids;
  // Hides so far in this test. Old lines stay in the record, so waiting for the next hide means
  // waiting for occurrence number `hides`; a test that lets a card time out and goes on counting
  // has to raise it itself.
  std::size_t hides = 0;

  CenterFixture() {
    // A panel at the bottom: the work area is 1920 x 1040.
    desktop->set_monitors({overlay::Monitor{"screen", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1, true}});
    desktop->set_pointer(fw::PointPx{5, 5});
    // Stamps the lines with virtual time. The pointer is bare, so the timeline has to outlive the
    // last recorded line.
    desktop->set_clock([t = timeline.get()] { return t->elapsed(); });
    center = std::make_unique<NoticeCenter>(desktop, timeline);
  }
  ~CenterFixture() override { center.reset(); }

  void start_with_window() {
    center->create_notice_overlay();
    center->start();
  }
  // Each call takes an id from `ids`, so two cards with the same title and level differ in their
  // id alone and count as repeats.
  Notice card(std::string title, NoticeLevel level = NoticeLevel::Info) {
    return Notice::make(level, std::move(title), "", {}, ids);
  }
  // Raises `notice` and answers it, for the test to wait for its show.
  Notice raise(Notice notice) {
    center->raise(notice);
    return notice;
  }
  std::optional<FakeDesktop::Line> wait_shown(const Notice& notice) {
    return desktop->wait_for("emit show-notice " + notice_json(notice));
  }
  // The ids of the cards shown so far, in order.
  Ids shown_ids() const {
    Ids out;
    const std::string prefix = "emit show-notice ";
    for (const auto& text : desktop->texts())
      if (text.starts_with(prefix)) out.push_back(nlohmann::json::parse(text.substr(prefix.size()))["id"]);
    return out;
  }
  // Dismisses the card on screen and lets its window fade out.
  void dismiss_and_fade(const Notice& notice) {
    center->dismiss_notice(notice.id);
    ++hides;
    ASSERT_TRUE(desktop->wait_for(kHideEvent, hides));
    // The worker must be waiting for the fade before the time moves; an advance made earlier could
    // pass before that wait began, and the window would stay up.
    ASSERT_TRUE(timeline->wait_parked());
    timeline->advance(kHideFade);
    ASSERT_TRUE(desktop->wait_for(kHidden, hides));
  }
};

TEST_F(CenterFixture, ACardIsPlacedInTheCornerShownAndKeptForThePageUntilDismissed) {
  start_with_window();
  const auto a = raise(card("notice.first"));
  ASSERT_TRUE(desktop->wait_for("topmost notice_overlay"));  // the last step of a show
  EXPECT_EQ(a.id, 1u);
  // The place follows from the work area, not the whole screen: 1920 - 364 - 16 = 1540 and 1040 -
  // 174 - 16 = 850, a margin of 16 on both sides. The window is created hidden and gets its bounds
  // and its card before it is shown.
  EXPECT_EQ(desktop->texts(), (std::vector<std::string>{
                                  "create notice_overlay \"Parlavo Notice\" src/notice/index.html 364x174 "
                                  "hidden,frameless,transparent,on-top,fixed,unfocusable,no-taskbar",
                                  "bounds 1540,850 364x174 notice_overlay",
                                  "emit show-notice " + notice_json(a),
                                  "show notice_overlay",
                                  "topmost notice_overlay",
                              }));
  ASSERT_TRUE(center->current_notice());
  EXPECT_EQ(center->current_notice()->id, a.id);

  center->dismiss_notice(a.id);
  const auto hide_event = desktop->wait_for(kHideEvent);
  ASSERT_TRUE(hide_event);
  EXPECT_FALSE(center->current_notice());
  ASSERT_TRUE(timeline->wait_parked());
  // One millisecond short of the fade. Once the worker has parked again it has had its chance to
  // hide the window too early, so the count of 0 means something.
  timeline->advance(279ms);
  ASSERT_TRUE(timeline->wait_parked());
  EXPECT_EQ(desktop->count(kHidden), 0u);
  timeline->advance(1ms);
  const auto hidden = desktop->wait_for(kHidden);
  ASSERT_TRUE(hidden);
  EXPECT_EQ(hidden->at - hide_event->at, 280ms);
}

TEST_F(CenterFixture, CardsKeptUntilDismissedOutliveTheirLevelAndGoOnTheDismiss) {
  // Replaces the fixture's center before it was started or given a window, so the record holds
  // lines of the new one alone.
  center = std::make_unique<NoticeCenter>(desktop, timeline, CardLifetime::UntilDismissed);
  start_with_window();
  const auto warning = raise(card("notice.kept", NoticeLevel::Warning));
  const auto next = raise(card("notice.next"));
  ASSERT_TRUE(wait_shown(warning));
  ASSERT_TRUE(timeline->wait_parked());
  timeline->advance(1h);
  ASSERT_TRUE(timeline->wait_parked());
  EXPECT_EQ(desktop->count(kHideEvent), 0u);
  ASSERT_TRUE(center->current_notice());
  EXPECT_EQ(center->current_notice()->id, warning.id);

  dismiss_and_fade(warning);
  ASSERT_TRUE(wait_shown(next));
  EXPECT_EQ(shown_ids(), (Ids{warning.id, next.id}));
}

TEST_F(CenterFixture, AnInfoCardLivesFiveSecondsAWarningEightAndTheWindowGoes280msLater) {
  start_with_window();
  // Both rounds use the same center, so the second waits for the second hide. For an info card,
  // 4999 ms pass without a hide and 1 ms more brings it, measured from the show event.
  for (const auto level : {NoticeLevel::Info, NoticeLevel::Warning}) {
    SCOPED_TRACE(level == NoticeLevel::Info ? "info" : "warning");
    const auto shown = wait_shown(raise(card("notice.timed", level)));
    ASSERT_TRUE(shown);
    const auto life = lifetime_of(level);
    ASSERT_TRUE(timeline->wait_parked());
    timeline->advance(life - 1ms);
    ASSERT_TRUE(timeline->wait_parked());
    EXPECT_EQ(desktop->count(kHideEvent), hides);
    timeline->advance(1ms);
    ++hides;
    const auto hide_event = desktop->wait_for(kHideEvent, hides);
    ASSERT_TRUE(hide_event);
    EXPECT_EQ(hide_event->at - shown->at, life);
    ASSERT_TRUE(timeline->wait_parked());
    timeline->advance(kHideFade);
    const auto hidden = desktop->wait_for(kHidden, hides);
    ASSERT_TRUE(hidden);
    EXPECT_EQ(hidden->at - hide_event->at, kHideFade);
  }
}

TEST_F(CenterFixture, ARepeatOfTheCurrentOrAWaitingCardIsDiscardedButShowsAgainOnceGone) {
  start_with_window();
  const auto a = raise(card("notice.a"));
  ASSERT_TRUE(wait_shown(a));
  const auto a2 = raise(card("notice.a"));  // the same as the card on screen
  const auto b = raise(card("notice.b"));
  const auto b2 = raise(card("notice.b"));  // the same as a waiting card
  // A repeat is up for as long as the card it repeats.
  ASSERT_TRUE(timeline->wait_parked());
  for (const auto& up : {a, a2, b, b2}) EXPECT_TRUE(center->is_up(up.id)) << up.id;
  dismiss_and_fade(a);
  ASSERT_TRUE(wait_shown(b));
  EXPECT_FALSE(center->is_up(a.id));
  EXPECT_FALSE(center->is_up(a2.id));
  EXPECT_TRUE(center->is_up(b2.id));
  dismiss_and_fade(b);
  EXPECT_FALSE(center->is_up(b2.id));
  const auto again = raise(card("notice.a"));
  ASSERT_TRUE(wait_shown(again));
  // Five cards raised, three shown. The first title is accepted again because nothing on screen or
  // waiting matches it any more.
  EXPECT_EQ(shown_ids(), (Ids{a.id, b.id, again.id}));
}

TEST_F(CenterFixture, FiveCardsBehindTheCurrentOneDropTheOldestWaiting) {
  start_with_window();
  const auto a = raise(card("notice.a"));
  ASSERT_TRUE(wait_shown(a));
  std::vector<Notice> waiting;
  for (const char* title : {"notice.b", "notice.c", "notice.d", "notice.e", "notice.f"})
    waiting.push_back(raise(card(title)));
  ASSERT_TRUE(timeline->wait_parked());
  // Four cards can wait. The fifth, f, pushes out b, the oldest of them, and leaves the card on
  // screen alone; c to f then appear in the order they were raised.
  EXPECT_FALSE(center->is_up(waiting[0].id));
  EXPECT_TRUE(center->is_up(waiting[1].id));
  dismiss_and_fade(a);
  for (std::size_t i = 1; i < waiting.size(); ++i) {
    ASSERT_TRUE(wait_shown(waiting[i]));
    dismiss_and_fade(waiting[i]);
  }
  // If b were still waiting somewhere, it would be shown before this marker.
  const auto marker = raise(card("notice.marker"));
  ASSERT_TRUE(wait_shown(marker));
  EXPECT_EQ(shown_ids(), (Ids{a.id, waiting[1].id, waiting[2].id, waiting[3].id, waiting[4].id, marker.id}));
}

TEST_F(CenterFixture, DismissingAWaitingCardDropsItAndAStaleIdChangesNothing) {
  start_with_window();
  const auto a = raise(card("notice.a"));
  const auto shown = wait_shown(a);
  ASSERT_TRUE(shown);
  const auto b = raise(card("notice.b"));
  center->dismiss_notice(b.id);
  // No card here has this id, so the card on screen and its deadline must stay as they are.
  center->dismiss_notice(4242);
  ASSERT_TRUE(timeline->wait_parked());
  EXPECT_EQ(center->current_notice()->id, a.id);
  EXPECT_FALSE(center->is_up(b.id));
  EXPECT_FALSE(center->is_up(4242));
  EXPECT_TRUE(center->is_up(a.id));
  timeline->advance(5s);  // the card on screen keeps its deadline
  const auto hide_event = desktop->wait_for(kHideEvent);
  ASSERT_TRUE(hide_event);
  EXPECT_FALSE(center->is_up(a.id));  // timed out
  EXPECT_EQ(hide_event->at - shown->at, 5s);
  ASSERT_TRUE(timeline->wait_parked());
  timeline->advance(kHideFade);
  const auto marker = raise(card("notice.marker"));
  ASSERT_TRUE(wait_shown(marker));
  EXPECT_EQ(shown_ids(), (Ids{a.id, marker.id}));
}

TEST_F(CenterFixture, ACardWithANaNLevelIsNeverARepeatAndItsPercentIsNull) {
  start_with_window();
  const auto nan_card = [&] {
    auto n = card("notice.levelHealed");
    // NaN is unequal to itself, so two cards that hold it do not compare equal even with the same
    // title and device, and the second is queued instead of discarded. JSON has no NaN either,
    // hence the null.
    n.undo = InputLevelUndo{"USB Mic", std::numeric_limits<float>::quiet_NaN()};
    return n;
  };
  const auto first = raise(nan_card());
  ASSERT_TRUE(wait_shown(first));
  const auto second = raise(nan_card());
  dismiss_and_fade(first);
  ASSERT_TRUE(wait_shown(second));
  EXPECT_EQ(shown_ids(), (Ids{first.id, second.id}));
  EXPECT_NE(notice_json(second).find(R"("percent":null)"), std::string::npos);
}

TEST_F(CenterFixture, ACardRaisedBeforeTheWorkerStartsIsDroppedWithAWarning) {
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
  sink->set_pattern("%l %v");
  center->create_notice_overlay();
  // Attached around this one raise, so the buffer holds its warning and nothing else.
  log::add_sink(sink);
  center->raise(card("notice.early"));
  log::remove_sink(sink);
  EXPECT_EQ(sink->last_formatted(),
            (std::vector<std::string>{"warning A notice was raised before the notice overlay was started; dropping it\n"}));
  center->dismiss_notice(1);
  center->start();
  center->start();  // a second start starts nothing
  const auto later = raise(card("notice.later"));
  ASSERT_TRUE(wait_shown(later));
  EXPECT_EQ(shown_ids(), (Ids{later.id}));
}

TEST_F(CenterFixture, FittingSizesTheWindowToTheCardOnlyOnceACardWasPlaced) {
  desktop->set_monitors({overlay::testing::full_hd()});
  start_with_window();
  // No card has been placed yet, so this call must not write a bounds line.
  center->fit_notice_to_card(60);
  const auto a = raise(card("notice.a"));
  ASSERT_TRUE(wait_shown(a));
  center->fit_notice_to_card(60);
  center->fit_notice_to_card(std::numeric_limits<double>::quiet_NaN());
  const auto lines = desktop->texts();
  std::vector<std::string> bounds;
  for (const auto& line : lines)
    if (line.starts_with("bounds")) bounds.push_back(line);
  // The bottom edge stays at 1064, 16 above the screen's 1080: a card of 60 gives a window of 84
  // at 980, and 980 + 84 = 1064. NaN brings back the full height of 174 at 890.
  EXPECT_EQ(bounds, (std::vector<std::string>{"bounds 1540,890 364x174 notice_overlay",
                                              "bounds 1540,980 364x84 notice_overlay",
                                              "bounds 1540,890 364x174 notice_overlay"}));
}

TEST_F(CenterFixture, WithoutAMonitorTheCardIsShownWhereTheWindowLastWas) {
  desktop->set_monitors({});
  start_with_window();
  const auto a = raise(card("notice.a"));
  ASSERT_TRUE(desktop->wait_for("topmost notice_overlay"));
  center->fit_notice_to_card(60);  // no work area stored: nothing to fit
  const auto texts = desktop->texts();
  EXPECT_EQ(std::count_if(texts.begin(), texts.end(), [](const auto& t) { return t.starts_with("bounds"); }), 0);
  EXPECT_EQ(shown_ids(), (Ids{a.id}));
}

TEST_F(CenterFixture, WithoutTheWindowCardsAreTimedButNeverDrawn) {
  center->start();
  center->raise(card("notice.unseen"));
  center->fit_notice_to_card(60);
  ASSERT_TRUE(timeline->wait_parked());
  EXPECT_FALSE(center->current_notice());
  // The window arrives while the unseen card is being timed. That card is not drawn late but still
  // holds its turn, so the next one is shown at 5000 + 280 = 5280 ms.
  desktop->add_window(std::string(overlay::kNoticeOverlayLabel));
  const auto next = raise(card("notice.next"));
  ASSERT_TRUE(timeline->wait_parked());
  timeline->advance(5s);  // the unseen card's lifetime
  ASSERT_TRUE(timeline->wait_parked());
  timeline->advance(kHideFade);
  const auto shown = wait_shown(next);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->at, 5s + kHideFade);
  EXPECT_EQ(shown_ids(), (Ids{next.id}));
}

}  // namespace
}  // namespace parlavo::notices
