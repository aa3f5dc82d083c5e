/*
 * Checks how a sample buffer and a wall-clock length become a capture record, and which verdict
 * and text rate follow from it. The first tests run generated samples through measure; the later
 * ones fill the record by hand, so that values can sit exactly on a threshold.
 */
#include "pipeline/audio_integrity.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace parlavo::pipeline {
namespace {

using namespace std::chrono_literals;

// A 440 Hz sine at 16000 samples per second. Its RMS is the amplitude divided by √2: 0.5 gives
// about 0.354.
std::vector<float> tone(std::size_t samples, float amplitude) {
  std::vector<float> out(samples);
  for (std::size_t i = 0; i < samples; ++i) {
    out[i] =
        amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(i) / 16000.0));
  }
  return out;
}

TEST(AudioIntegrity, MeasuresVoicedFramesAndTheirLevel) {
  // One second: 0.5 s of a tone at amplitude 0.5 (−9.03 dBFS RMS), then silence.
  auto samples = tone(8000, 0.5F);
  // 16000 samples are one second; against a wall length of two seconds the rate is 0.5.
  samples.resize(16000, 0.0F);
  const auto integrity = audio_integrity::measure(samples, 2s);
  EXPECT_EQ(integrity.captured, 1s);
  ASSERT_TRUE(integrity.rate);
  EXPECT_FLOAT_EQ(*integrity.rate, 0.5F);
  // 33 frames of 480: 16 whole tone frames, a 17th with 320 tone samples.
  EXPECT_FLOAT_EQ(integrity.voiced_fraction, 17.0F / 33.0F);
  ASSERT_TRUE(integrity.speech_dbfs);
  // The 17th frame is one third silence and so about 1.8 dB quieter than the others, which pulls
  // the level slightly below −9.03.
  EXPECT_NEAR(*integrity.speech_dbfs, -9.2F, 0.2F);
}

TEST(AudioIntegrity, ShortOrSilentCaptures) {
  // One sample short of a 480-sample frame, so there is no frame to judge; without a wall length
  // there is no rate either.
  const auto tiny = audio_integrity::measure(tone(479, 0.5F), std::nullopt);
  EXPECT_EQ(tiny.voiced_fraction, 0.0F);
  EXPECT_FALSE(tiny.speech_dbfs);
  EXPECT_FALSE(tiny.rate);

  const std::vector<float> quiet(16000, 0.004F);  // RMS below 0.005
  const auto silent = audio_integrity::measure(quiet, 0ns);
  EXPECT_EQ(silent.voiced_fraction, 0.0F);
  EXPECT_FALSE(silent.speech_dbfs);
  EXPECT_FALSE(silent.rate);  // a wall length of zero gives no ratio
}

TEST(AudioIntegrity, VerdictLines) {
  const std::vector<float> empty;
  EXPECT_EQ(audio_integrity::verdict(audio_integrity::measure(empty, 2s)),
            "audio integrity: recorded 2000ms, kept 0ms, ratio 0.0%, voiced 0.0% at silent, verdict: nothing");
  EXPECT_EQ(audio_integrity::verdict_word(audio_integrity::measure(tone(32000, 0.5F), std::nullopt)), "unjudged");

  const std::vector<float> digital_silence(32000, 0.0F);
  // 2000.4 ms is printed as 2000ms, and the ratio of 99.98 % rounds to 100.0%. Samples were kept
  // but none are voiced, hence "thin" and not "nothing".
  EXPECT_EQ(audio_integrity::verdict(audio_integrity::measure(digital_silence, 2'000'400us)),
            "audio integrity: recorded 2000ms, kept 2000ms, ratio 100.0%, voiced 0.0% at silent, verdict: thin");

  // Cutting a 1.5 sine at ±1 raises its mean square from the 0.5 of a full-scale sine to about
  // 0.70, which is −1.5 dBFS.
  std::vector<float> clipped = tone(32000, 1.5F);
  for (auto& sample : clipped) sample = std::clamp(sample, -1.0F, 1.0F);
  const auto loud = audio_integrity::measure(clipped, 2s);
  ASSERT_TRUE(loud.speech_dbfs);
  EXPECT_NEAR(*loud.speech_dbfs, -1.5F, 0.2F);
  EXPECT_EQ(audio_integrity::verdict(loud),
            fmt::format("audio integrity: recorded 2000ms, kept 2000ms, ratio 100.0%, voiced 100.0% at {:.1f} dBFS, "
                        "verdict: healthy",
                        *loud.speech_dbfs));
}

TEST(AudioIntegrity, VerdictThresholds) {
  struct VerdictCase {
    std::optional<std::chrono::nanoseconds> wall;
    std::chrono::nanoseconds captured;
    float voiced;
    std::optional<float> dbfs;
    std::string_view word;
  };
  // Neighbouring rows sit on both sides of a limit: a wall length of 1500 ms is judged and 1499 ms
  // is not; a voiced share of 0.6 is healthy even at −60 dBFS; below that, −44 counts as pauses
  // while −45 or no level is thin.
  const std::vector<VerdictCase> cases = {
      {1500ms, 1s, 0.9F, -20.0F, "healthy"},
      {1499ms, 1s, 0.9F, -20.0F, "unjudged"},
      {std::nullopt, 1s, 0.9F, -20.0F, "unjudged"},
      {2s, 0s, 0.0F, std::nullopt, "nothing"},
      {2s, 2s, 0.59F, -45.0F, "thin"},
      {2s, 2s, 0.59F, std::nullopt, "thin"},
      {2s, 2s, 0.59F, -44.0F, "healthy pauses"},
      {2s, 2s, 0.6F, -60.0F, "healthy"},
  };
  for (const auto& c : cases) {
    CaptureIntegrity integrity;
    integrity.wall = c.wall;
    integrity.captured = c.captured;
    integrity.voiced_fraction = c.voiced;
    integrity.speech_dbfs = c.dbfs;
    EXPECT_EQ(audio_integrity::verdict_word(integrity), c.word) << c.voiced << " " << c.captured.count();
  }
}

TEST(AudioIntegrity, StreamedTextRate) {
  CaptureIntegrity integrity;
  integrity.captured = 10s;
  integrity.voiced_fraction = 0.5F;
  const std::string hundred(100, 'a');
  EXPECT_EQ(streamed_text_rate(hundred, integrity), std::nullopt);  // 5 spoken seconds
  // 0.9 of 10 s are 9 spoken seconds, and 100 characters over 9 s give 11.1 per second.
  integrity.voiced_fraction = 0.9F;
  ASSERT_TRUE(streamed_text_rate(hundred, integrity));
  EXPECT_NEAR(*streamed_text_rate(hundred, integrity), 11.1F, 0.05F);
  // 83 characters with the spaces but 79 without them: the length is taken after trimming.
  EXPECT_EQ(streamed_text_rate("  " + std::string(79, 'a') + "  ", integrity), std::nullopt);
}

}  // namespace
}  // namespace parlavo::pipeline
