/*
 * Drives the recording overlay against a fake desktop that logs window calls and page events as
 * text lines, with time that moves only when a test advances it. A show acts at once, while a hide
 * tells the page first and hides the window 300 ms later, so the tests check what a later call
 * does to work still pending. An outcome adds a 1200 ms wait before that hide. The exact order and
 * times of the logged lines are the contract under test.
 */
#include "overlay/recording_overlay.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "overlay/fake_desktop.hpp"
#include "overlay/manual_delays.hpp"

namespace parlavo::overlay {
namespace {

using namespace std::chrono_literals;
using testing::FakeDesktop;
using testing::ManualDelays;
using Lines = std::vector<std::string>;

constexpr auto kHideLine = "hide recording_overlay";
constexpr auto kHideEvent = "emit hide-overlay null";

struct OverlayFixture : ::testing::Test {
  std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
  std::shared_ptr<ManualDelays> delays = std::make_shared<ManualDelays>();
  std::shared_ptr<CommandModeSession> command_mode = std::make_shared<CommandModeSession>();
  OverlayChoice choice;
  // Members initialise in declaration order, so this one has to follow those it takes as
  // arguments. The lambda reads `choice` through the fixture whenever it is called, which lets a
  // test change style or position after the overlay exists.
  std::shared_ptr<RecordingOverlay> overlay =
      RecordingOverlay::create(desktop, [this] { return choice; }, delays, command_mode);

  OverlayFixture() {
    desktop->set_monitors({testing::full_hd()});
    desktop->set_pointer(fw::PointPx{10, 10});
    desktop->add_window(std::string(kRecordingOverlayLabel));
    // Stamps the log with the manual time, so expected times are exact. The captured raw pointer
    // does not keep the delays alive; the fixture does that.
    desktop->set_clock([d = delays.get()] { return d->now(); });
  }
  // The times at which a line was logged.
  std::vector<std::chrono::milliseconds> times_of(const std::string& text) const {
    std::vector<std::chrono::milliseconds> out;
    for (const auto& line : desktop->lines())
      if (line.text == text) out.push_back(line.at);
    return out;
  }
  using Times = std::vector<std::chrono::milliseconds>;
};

TEST_F(OverlayFixture, AShowPlacesShowsRaisesPlacesAgainAndTellsThePageTheStateAndMode) {
  overlay->show_recording_overlay("recording");
  EXPECT_EQ(desktop->texts(), (Lines{
                                  "bounds 788,1000 344x52 recording_overlay",
                                  "show recording_overlay",
                                  "topmost recording_overlay",
                                  "bounds 788,1000 344x52 recording_overlay",
                                  "emit show-overlay \"recording\"",
                                  "emit overlay-mode {\"command\":false,\"scope\":null}",
                              }));
  EXPECT_EQ(overlay->overlay_generation(), 1u);

  command_mode->start();
  command_mode->set_scope("selection");
  choice.position = settings::OverlayPosition::Top;
  overlay->show_recording_overlay("processing");
  const auto lines = desktop->texts();
  EXPECT_EQ(lines[6], "bounds 788,0 344x52 recording_overlay");
  EXPECT_EQ(lines.back(), "emit overlay-mode {\"command\":true,\"scope\":\"selection\"}");
}

TEST_F(OverlayFixture, WithTheStyleNoneAShowDoesNothingAndAnOutcomeBecomesAHide) {
  choice.style = settings::OverlayStyle::None;
  overlay->show_recording_overlay("recording");
  EXPECT_TRUE(desktop->texts().empty());
  EXPECT_EQ(overlay->overlay_generation(), 0u);

  // With the style off there is no ended state to display, so the 1200 ms wait is skipped: the
  // page event comes at 0 ms and the window hide at 300 ms.
  overlay->show_overlay_outcome(OverlayOutcome::Failed);
  delays->advance(2000ms);
  EXPECT_EQ(desktop->texts(), (Lines{kHideEvent, kHideLine}));
  EXPECT_EQ(times_of(kHideLine), (Times{300ms}));
}

TEST_F(OverlayFixture, AShowWithin300msOfAHideKeepsTheWindowShown) {
  overlay->show_recording_overlay("recording");
  overlay->hide_recording_overlay();
  delays->advance(299ms);
  overlay->show_recording_overlay("starting");
  // Runs well past the 300 ms mark, where the first hide would have taken the window away had the
  // show not overtaken it. The page event had already gone out, hence its count of one.
  delays->advance(1000ms);
  EXPECT_EQ(desktop->count(kHideEvent), 1u);
  EXPECT_EQ(desktop->count(kHideLine), 0u);
}

TEST_F(OverlayFixture, TwoHides100msApartHideOnce300msAfterTheSecond) {
  overlay->show_recording_overlay("recording");
  overlay->hide_recording_overlay();
  delays->advance(100ms);
  overlay->hide_recording_overlay();
  delays->advance(1000ms);
  EXPECT_EQ(times_of(kHideEvent), (Times{0ms, 100ms}));
  // The second hide replaces the pending one: nothing happens at 300 ms, and the window goes at
  // 100 + 300 = 400 ms.
  EXPECT_EQ(times_of(kHideLine), (Times{400ms}));
}

TEST_F(OverlayFixture, AnOutcomeLeftAloneIsHiddenAfter1200msAndTheWindow300msLater) {
  overlay->show_recording_overlay("transcribing");
  overlay->show_overlay_outcome(OverlayOutcome::Clipboard);
  EXPECT_EQ(desktop->count("emit show-overlay \"clipboard\""), 1u);
  EXPECT_FALSE(overlay->may_hide());  // the callers leave the ended state its 1.2 s
  delays->advance(3000ms);
  EXPECT_EQ(times_of(kHideEvent), (Times{1200ms}));
  // The two waits add up: 1200 ms until the page is told, then the usual 300 ms until the window
  // is hidden.
  EXPECT_EQ(times_of(kHideLine), (Times{1500ms}));
  EXPECT_TRUE(overlay->may_hide());
}

TEST_F(OverlayFixture, AShowWithin1200msOfAnOutcomeCancelsItsTimer) {
  overlay->show_overlay_outcome(OverlayOutcome::Cancelled);
  // One millisecond before the outcome's timer is due, the latest whole step at which a show can
  // still cancel it.
  delays->advance(1199ms);
  overlay->show_recording_overlay("starting");
  EXPECT_TRUE(overlay->may_hide());
  delays->advance(5000ms);
  EXPECT_EQ(desktop->count(kHideEvent), 0u);
  EXPECT_EQ(desktop->count(kHideLine), 0u);
}

TEST_F(OverlayFixture, WithoutTheWindowAShowMovesTheCounterAndAHideDoesNot) {
  auto bare = std::make_shared<FakeDesktop>();
  bare->set_monitors({testing::full_hd()});
  auto lone = RecordingOverlay::create(bare, [] { return OverlayChoice{}; }, delays, command_mode);
  lone->show_recording_overlay("recording");
  lone->hide_recording_overlay();
  lone->emit_overlay_mode();
  lone->update_overlay_position();
  // The show counts even though it finds no window to act on; the hide neither counts nor leaves a
  // delay behind. The fixture's own overlay is idle here, so the shared delays hold nothing from
  // it either.
  EXPECT_EQ(lone->overlay_generation(), 1u);
  EXPECT_TRUE(bare->texts().empty());
  EXPECT_EQ(delays->pending(), 0u);
}

TEST_F(OverlayFixture, APlacementFailureIsLoggedAndTheShowGoesOn) {
  // With no monitor there is nothing to compute bounds from, so both placement lines drop out and
  // the other four keep their order.
  desktop->set_monitors({});
  overlay->show_recording_overlay("recording");
  EXPECT_EQ(desktop->texts(), (Lines{"show recording_overlay", "topmost recording_overlay",
                                     "emit show-overlay \"recording\"",
                                     "emit overlay-mode {\"command\":false,\"scope\":null}"}));
}

TEST_F(OverlayFixture, UpdatePositionPlacesWithoutShowing) {
  // The style stops a show but not a move, so the window's position still follows the setting
  // while the overlay is turned off.
  choice.style = settings::OverlayStyle::None;
  choice.position = settings::OverlayPosition::Top;
  overlay->update_overlay_position();
  EXPECT_EQ(desktop->texts(), (Lines{"bounds 788,0 344x52 recording_overlay"}));
}

TEST(RecordingOverlayWindow, IsBuiltHiddenOnlyWhenAMonitorIsKnown) {
  auto desktop = std::make_shared<FakeDesktop>();
  auto overlay = RecordingOverlay::create(desktop, [] { return OverlayChoice{}; },
                                          std::make_shared<testing::ManualDelays>(), nullptr);
  // Without a monitor the call creates nothing and can simply be repeated later; the second call
  // succeeds once a monitor is set.
  overlay->create_recording_overlay();
  EXPECT_FALSE(desktop->window_exists(kRecordingOverlayLabel));
  desktop->set_monitors({testing::full_hd()});
  overlay->create_recording_overlay();
  EXPECT_EQ(desktop->texts(), (Lines{"create recording_overlay \"Recording\" src/overlay/index.html 344x52 "
                                           "hidden,frameless,transparent,on-top,fixed,unfocusable,no-taskbar"}));
}

}  // namespace
}  // namespace parlavo::overlay
