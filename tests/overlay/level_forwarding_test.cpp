/*
 * Checks how microphone levels and the dead-microphone signal reach the windows. Frames go to the
 * recording overlay, the main window or both, depending on two shared switches that the tests flip
 * while the forwarder is running. A manual clock drives the throttle and stamps the fake desktop's
 * log, so the send times are exact and no test sleeps. Dead-microphone signals also add to a usage
 * count, which does not depend on the switches.
 */
#include "overlay/level_forwarding.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <cmath>
#include <limits>
#include <memory>

#include "overlay/fake_desktop.hpp"
#include "runtime/log.hpp"

namespace parlavo::overlay {
namespace {

using namespace std::chrono_literals;
using testing::FakeDesktop;

struct CountingUsage final : UsageQueue {
  std::atomic<int> mic_dead{0};
  void record_mic_dead() noexcept override { ++mic_dead; }
};

struct LevelFixture : ::testing::Test {
  std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<std::atomic<bool>> overlay_on = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<std::atomic<bool>> preview_on = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<CountingUsage> usage = std::make_shared<CountingUsage>();
  // Built from the members above it, so it must stay declared after them.
  MicLevelForwarder forwarder{desktop, clock, overlay_on, preview_on, usage};
  ManualClock::SteadyTime start = clock->now();

  LevelFixture() {
    desktop->set_clock([this] { return std::chrono::duration_cast<std::chrono::milliseconds>(clock->now() - start); });
  }
  // One frame every 10 ms for `span`, the first at the clock's start.
  void feed_every_10ms(std::chrono::milliseconds span, const std::vector<float>& frame) {
    // The end is included and the clock moves after each frame: a span of 200ms feeds 21 frames
    // and leaves the clock at 210ms, where a second feed carries on.
    for (auto t = 0ms; t <= span; t += 10ms) {
      forwarder.forward_mic_levels(frame);
      clock->advance(10ms);
    }
  }
  std::vector<std::chrono::milliseconds> times_of(const std::string& text) const {
    std::vector<std::chrono::milliseconds> out;
    for (const auto& line : desktop->lines())
      if (line.text == text) out.push_back(line.at);
    return out;
  }
};

TEST_F(LevelFixture, FramesEvery10msGoOutEvery40msAndTheFirst32msAreDropped) {
  feed_every_10ms(200ms, {0.5F});
  const auto sent = times_of("emit_to recording_overlay mic-level [0.5]");
  // Frames arrive on a 10 ms grid, so the first one past a gap of 32 ms is 40 ms after the last
  // send. The frame at 30 ms still falls inside the gap.
  EXPECT_EQ(sent, (std::vector<std::chrono::milliseconds>{40ms, 80ms, 120ms, 160ms, 200ms}));
  EXPECT_EQ(desktop->lines().size(), sent.size());
}

TEST_F(LevelFixture, NobodyListeningMeansNoEventWhateverArrives) {
  overlay_on->store(false);
  feed_every_10ms(500ms, {0.1F, 0.2F});
  forwarder.on_microphone_signal(true);
  EXPECT_TRUE(desktop->lines().empty());
}

TEST_F(LevelFixture, WithThePreviewEachForwardedFrameGoesToBothWindowsUnderOneThrottle) {
  preview_on->store(true);
  feed_every_10ms(90ms, {0.25F});
  EXPECT_EQ(desktop->texts(), (std::vector<std::string>{
                                  "emit_to recording_overlay mic-level [0.25]",
                                  "emit_to main mic-level [0.25]",
                                  "emit_to recording_overlay mic-level [0.25]",
                                  "emit_to main mic-level [0.25]",
                              }));
  overlay_on->store(false);
  // The first feed sent at 40 and 80 ms and left the clock at 100. Frames now arrive from 100 to
  // 140 ms, and the one at 120 goes out, to the main window alone. Switching the overlay off does
  // not restart the throttle.
  feed_every_10ms(40ms, {0.25F});
  EXPECT_EQ(desktop->texts().back(), "emit_to main mic-level [0.25]");
  EXPECT_EQ(desktop->count("emit_to recording_overlay mic-level [0.25]"), 2u);
}

TEST(LevelFrameJson, WritesLevelsShortestAndNonFiniteAsNull) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(level_frame_json(std::vector<float>{}), "[]");
  // Whole numbers carry no ".0", and a non-finite level keeps its place as null so the later
  // levels do not shift.
  EXPECT_EQ(level_frame_json(std::vector<float>{0.F, 1.F, 0.1F, nan, -inf}), "[0,1,0.1,null,null]");
}

TEST_F(LevelFixture, ThePreviewLogsItsPeakAtMostOncePerSecond) {
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
  sink->set_pattern("%v");
  log::add_sink(sink);
  log::set_level(spdlog::level::debug);
  preview_on->store(true);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  feed_every_10ms(2500ms, {0.2F, nan, 0.4567F});
  // The sink hangs on the shared log, so it is taken off before the first assertion that could end
  // the test early.
  log::remove_sink(sink);
  std::vector<std::string> lines;
  for (auto& line : sink->last_formatted())
    if (line.find("mic level preview") != std::string::npos) lines.push_back(line);
  // Two lines in 2.5 seconds mean that a full second passes before the first one. Logging with the
  // first frame sent at 40 ms would give three, at 40, 1040 and 2040. The peak skips the NaN and
  // rounds 0.4567 to 0.457.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "mic level preview: peak 0.457 sent to the main window (Ok)\n");
}

TEST_F(LevelFixture, ADeadMicrophoneIsCountedEvenWithTheOverlayOffAndABackOneIsNot) {
  overlay_on->store(false);
  forwarder.on_microphone_signal(false);
  EXPECT_EQ(usage->mic_dead.load(), 1);
  EXPECT_TRUE(desktop->lines().empty());

  overlay_on->store(true);
  forwarder.on_microphone_signal(false);
  forwarder.on_microphone_signal(true);
  EXPECT_EQ(usage->mic_dead.load(), 2);
  // The payload is the reverse of the signal: false, no signal, is sent as mic-dead true. Both
  // events go out although the clock has not moved, so the level throttle does not hold them back.
  EXPECT_EQ(desktop->texts(), (std::vector<std::string>{"emit_to recording_overlay mic-dead true",
                                                        "emit_to recording_overlay mic-dead false"}));
}

}  // namespace
}  // namespace parlavo::overlay
