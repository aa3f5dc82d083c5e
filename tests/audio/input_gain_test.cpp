#include <gtest/gtest.h>

#include <cmath>

#include "audio_toolkit/audio/input_gain.hpp"
#include "test_support.hpp"

namespace parlavo::audio_toolkit {
namespace {

using audio_test::amplitude_for_dbfs;
using audio_test::sine;

constexpr std::size_t kFrame = 480;
constexpr double kFrameSeconds = 0.03;

std::vector<float> tone_frame(double dbfs, std::size_t index = 0) {
  // 500 Hz fits 15 whole periods into a frame, so every frame has the same RMS.
  return sine(500, 16000, kFrame, amplitude_for_dbfs(dbfs), static_cast<double>(index));
}

// Feeds `frames` frames at `dbfs` and returns the gain after each one.
std::vector<float> feed(InputGain& gain, double dbfs, std::size_t frames) {
  std::vector<float> gains;
  const auto frame = tone_frame(dbfs);
  for (std::size_t i = 0; i < frames; ++i) {
    gain.level_frame(frame);
    gains.push_back(gain.gain_db());
  }
  return gains;
}

TEST(InputGain, DigitalSilenceIsNeverSpeech) {
  InputGain gain;
  std::vector<float> zeros(kFrame, 0.0F);
  for (int i = 0; i < 100; ++i) gain.level_frame(zeros);
  EXPECT_EQ(gain.speech_frames(), 0U);
  EXPECT_EQ(gain.gain_db(), 0.0F);
  EXPECT_EQ(gain.summary(), "input gain: no speech to level, gain stayed at 0.0 dB");
}

struct SteadySpeech {
  double speech_dbfs;
  float limit_db;
};

class InputGainSteady : public ::testing::TestWithParam<SteadySpeech> {};

// Speech holds the gain for 0.5 s of speech time, then moves it at 20 dB/s
// towards -26 dBFS until it reaches a limit.
TEST_P(InputGainSteady, MovesAtTwentyDbPerSecondToTheLimit) {
  const auto [speech_dbfs, limit] = GetParam();
  InputGain gain;
  feed(gain, -70, 20);  // the floor settles
  auto gains = feed(gain, speech_dbfs, 80);
  const std::size_t settle_frames = 17;  // 17 × 30 ms = 0.51 s > 0.5 s
  for (std::size_t i = 0; i + 1 < settle_frames; ++i) EXPECT_EQ(gains[i], 0.0F) << "frame " << i;
  EXPECT_NEAR(gains[settle_frames - 1], std::copysign(0.6F, limit), 1e-4);
  EXPECT_NEAR(gains[settle_frames], std::copysign(1.2F, limit), 1e-4);
  EXPECT_FLOAT_EQ(gains.back(), limit);
  const std::string summary = gain.summary();
  EXPECT_NE(summary.find(limit > 0 ? "input gain: +18.0 dB" : "input gain: -12.0 dB"), std::string::npos) << summary;
  EXPECT_NE(summary.find("-> target -26.0 dBFS (80 speech frames)"), std::string::npos) << summary;
}

INSTANTIATE_TEST_SUITE_P(Levels, InputGainSteady,
                         ::testing::Values(SteadySpeech{-46, 18.0F}, SteadySpeech{-10, -12.0F}));

TEST(InputGain, AfterTwoSecondsOfSpeechMovesAtMostThreeDbPerSecond) {
  InputGain gain;
  feed(gain, -70, 20);
  feed(gain, -30, 70);  // 2.1 s of speech time
  auto gains = feed(gain, -35, 40);  // still speech over the risen floor, wants more gain
  float previous = gains.front();
  for (std::size_t i = 1; i < gains.size(); ++i) {
    EXPECT_LE(std::abs(gains[i] - previous), 0.09F + 1e-5F);
    previous = gains[i];
  }
  EXPECT_GT(gains.back(), gains.front());
}

struct NotSpeech {
  const char* what;
  double floor_dbfs;
  double level_dbfs;
};

class InputGainGate : public ::testing::TestWithParam<NotSpeech> {};

TEST_P(InputGainGate, DoesNotCountAsSpeech) {
  const auto& c = GetParam();
  InputGain gain;
  feed(gain, c.floor_dbfs, 30);
  const auto before = gain.speech_frames();
  feed(gain, c.level_dbfs, 30);
  EXPECT_EQ(gain.speech_frames(), before) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Cases, InputGainGate,
                         ::testing::Values(NotSpeech{"below the -55 dBFS gate", -120, -56},
                                           NotSpeech{"only 8 dB above the floor", -50, -42}));

TEST(InputGain, NineHangoverFramesFollowTheLastSpeechFrame) {
  InputGain gain;
  feed(gain, -70, 20);
  feed(gain, -30, 5);
  const auto speech = gain.speech_frames();
  EXPECT_EQ(speech, 5U);
  // Quieter frames: not speech by themselves (they fall, so the floor follows them).
  const auto quiet = tone_frame(-80);
  std::vector<std::uint64_t> counts;
  for (int i = 0; i < 12; ++i) {
    gain.level_frame(quiet);
    counts.push_back(gain.speech_frames());
  }
  EXPECT_EQ(counts[8], speech + 9) << "the 9th quiet frame still counts";
  EXPECT_EQ(counts[9], speech + 9) << "the 10th does not";
  EXPECT_EQ(counts[11], speech + 9);
}

TEST(InputGain, SoftLimitAndUnchangedSamplesAtZeroDb) {
  InputGain at_zero;
  std::vector<float> frame(kFrame, 0.5F);
  auto out = at_zero.level_frame(frame);
  EXPECT_EQ(out[100], 0.5F);

  InputGain boosted;
  feed(boosted, -70, 20);
  feed(boosted, -46, 80);
  ASSERT_FLOAT_EQ(boosted.gain_db(), 18.0F);
  std::vector<float> full(kFrame, 1.0F);
  full[10] = -1.0F;
  auto limited = boosted.level_frame(full);
  EXPECT_NEAR(limited[200], 0.999F, 1e-4);
  EXPECT_LE(limited[200], 0.999F + 1e-6F);
  EXPECT_NEAR(limited[10], -0.999F, 1e-4);
}

TEST(InputGain, GainRampsAcrossTheFrame) {
  InputGain gain;
  feed(gain, -70, 20);
  feed(gain, -46, 16);
  const float g0 = std::pow(10.0F, gain.gain_db() / 20.0F);
  std::vector<float> probe = tone_frame(-46);
  probe[0] = probe[479] = 0.01F;  // tiny values the limiter leaves alone
  auto out = gain.level_frame(probe);
  const float g = std::pow(10.0F, gain.gain_db() / 20.0F);
  ASSERT_GT(g, g0);
  EXPECT_FLOAT_EQ(out[0], 0.01F * (g0 + (g - g0) / 480.0F));
  EXPECT_FLOAT_EQ(out[479], 0.01F * g);
}

TEST(InputGain, ResetStartsAtZeroWithNoHistory) {
  InputGain gain;
  feed(gain, -70, 20);
  feed(gain, -46, 60);
  gain.reset();
  EXPECT_EQ(gain.gain_db(), 0.0F);
  EXPECT_EQ(gain.speech_frames(), 0U);
  // The first frame after a reset sets the floor and is never speech.
  gain.level_frame(tone_frame(-20));
  EXPECT_EQ(gain.speech_frames(), 0U);
}

}  // namespace
}  // namespace parlavo::audio_toolkit
