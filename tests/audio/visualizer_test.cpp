/*
 * Checks the level meter and the digital-silence alarm with made-up signals. The meter collects
 * samples until a transform window is full, then turns that window into one level per band, so the
 * tests vary block sizes around the window length. The watchdog counts all-zero audio by sample
 * count, not by clock, and reports changes between dead and alive through a callback and the log.
 */
#include <gtest/gtest.h>

#include "audio_toolkit/audio/visualizer.hpp"
#include "test_support.hpp"

namespace parlavo::audio_toolkit {
namespace {

using audio_test::LogCapture;
using audio_test::sine;
using Band = std::pair<std::size_t, std::size_t>;

TEST(AudioVisualizer, FftSizeIsThePowerOfTwoNearestThirtyMilliseconds) {
  // The sizes fit the power of two nearest to rate / 30. 23040 / 30 = 768 lies halfway and goes
  // down to 512; 48000 / 30 = 1600 is past the midpoint 1536 and goes up to 2048. 96000 gives 3200
  // but stays at 2048.
  const std::vector<std::pair<std::uint32_t, std::size_t>> cases = {
      {8000, 256}, {16000, 512}, {23040, 512}, {44100, 1024}, {48000, 2048}, {96000, 2048}};
  for (auto [rate, size] : cases) EXPECT_EQ(AudioVisualizer::fft_size_for(rate), size) << rate;
}

TEST(AudioVisualizer, BandsAreQuadraticallySpacedBins) {
  AudioVisualizer at48(48000);
  // With 2048 points a bin is 48000 / 2048 = 23.4 Hz wide, so the bands run from about 400 Hz to 4
  // kHz.
  EXPECT_EQ(at48.bands().front(), Band(17, 18));
  EXPECT_EQ(at48.bands().back(), Band(152, 170));
  AudioVisualizer at11(11025);
  // At low rates the bins are too coarse for the narrow first bands: two bands share one bin, and
  // neither is empty.
  EXPECT_EQ(at11.bands()[0], Band(9, 10));
  EXPECT_EQ(at11.bands()[1], Band(9, 10));
}

TEST(AudioVisualizer, LevelsComeWithTheBlockThatCompletesAWindow) {
  AudioVisualizer meter(16000);  // N = 512
  std::vector<float> zeros(300, 0.0F);
  EXPECT_FALSE(meter.feed(zeros));
  // 300 + 300 samples pass the 512 of a window.
  auto levels = meter.feed(zeros);
  ASSERT_TRUE(levels);
  EXPECT_EQ(*levels, std::vector<float>(16, 0.0F)) << "silence is -120 dB in every band";

  // A block of 3N gives one set; the rest is discarded.
  auto tone = sine(1000, 16000, 3 * 512, 0.5);
  EXPECT_TRUE(meter.feed(tone));
  // One sample short of a window, so this holds only if nothing was left over from the tone.
  EXPECT_FALSE(meter.feed(std::vector<float>(511, 0.1F)));

  // Drops the 511 samples waiting; with them the next two would make 513 and complete a window.
  meter.clear_pending();
  EXPECT_FALSE(meter.feed(std::vector<float>(2, 0.1F)));
}

TEST(AudioVisualizer, ALoudToneLightsItsOwnBand) {
  AudioVisualizer meter(48000);
  auto levels = meter.feed(sine(2000, 48000, 2048, 0.5));
  ASSERT_TRUE(levels);
  const auto loudest = std::max_element(levels->begin(), levels->end()) - levels->begin();
  const auto& bands = meter.bands();
  const std::size_t bin = 2000 * 2048 / 48000;  // 85
  // 2000 Hz falls at bin 85.3, between two bins, so the two checks allow one bin of slack at each
  // edge of the band.
  EXPECT_GE(bin + 1, bands[loudest].first);
  EXPECT_LE(bin, bands[loudest].second);
  EXPECT_GT((*levels)[loudest], 0.7F);  // full scale, then smoothed with quiet neighbours
  EXPECT_LT(levels->front(), 0.2F);
}

// Records each signal in order. The callback captures `this`, so the log must outlive the watchdog
// that calls it; the tests declare it first.
struct SignalLog {
  std::vector<bool> calls;
  std::shared_ptr<const SignalCallback> callback() {
    return std::make_shared<const SignalCallback>([this](bool alive) { calls.push_back(alive); });
  }
};

TEST(SilenceWatchdog, ReportsDeadOnceAtTwoAndAHalfSecondsThenAlive) {
  LogCapture logs;
  SignalLog signal;
  SilenceWatchdog watchdog(48000, signal.callback());
  std::vector<float> silent(480, 0.0F);  // 10 ms
  // 249 blocks of 10 ms stop one block short of the limit.
  for (int i = 0; i < 249; ++i) watchdog.observe(silent);
  EXPECT_TRUE(signal.calls.empty());
  watchdog.observe(silent);  // 2.5 s
  EXPECT_EQ(signal.calls, std::vector<bool>{false});
  // Three more seconds of silence must not repeat the report.
  for (int i = 0; i < 300; ++i) watchdog.observe(silent);
  EXPECT_EQ(signal.calls.size(), 1U);
  EXPECT_TRUE(logs.has("warning|parlavo_app_lib::audio_toolkit::audio::recorder|The microphone has delivered nothing "
                       "but digital silence for 2.5s; the recording keeps running and the overlay says so"));

  std::vector<float> one_sample = silent;
  // Silence means digital zero, so even a value this small, far below hearing, must count as a
  // live microphone.
  one_sample[300] = 1e-11F;  // anywhere in the block counts the whole block
  watchdog.observe(one_sample);
  EXPECT_EQ(signal.calls, (std::vector<bool>{false, true}));
  EXPECT_TRUE(logs.has("The microphone is delivering samples again"));
}

TEST(SilenceWatchdog, ReviveReportsAliveOnlyAfterDead) {
  SignalLog signal;
  SilenceWatchdog watchdog(16000, signal.callback());
  watchdog.revive();
  EXPECT_TRUE(signal.calls.empty());
  // 40000 samples at 16 kHz are exactly 2.5 s, delivered in one block.
  watchdog.observe(std::vector<float>(40000, 0.0F));
  watchdog.revive();
  EXPECT_EQ(signal.calls, (std::vector<bool>{false, true}));
  watchdog.clear();
  // After clear the count starts again, and 100 samples are far from the limit, so no third call
  // comes.
  watchdog.observe(std::vector<float>(100, 0.0F));
  EXPECT_EQ(signal.calls.size(), 2U);
}

TEST(SilenceWatchdog, WithoutACallbackNeitherCallsNorLogs) {
  LogCapture logs;
  SilenceWatchdog watchdog(16000, nullptr);
  // Three seconds, past the limit: the state still changes to dead though nobody is told.
  watchdog.observe(std::vector<float>(48000, 0.0F));
  EXPECT_TRUE(watchdog.dead_reported());
  EXPECT_FALSE(logs.has("digital silence"));
}

}  // namespace
}  // namespace parlavo::audio_toolkit
