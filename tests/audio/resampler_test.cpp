/*
 * Checks the conversion of device audio to 16 kHz, both through the streaming resampler and
 * through the FFT converter by itself. Input is pushed in pieces, finished frames of 480 samples
 * go to a handler, and a final finish call pads and hands over what is left. Some tests count
 * samples and compare outputs exactly for different chunk sizes and after a reset. Others measure
 * the sound itself: level, frequency, stray tones, rejection above 8 kHz, and the position of a
 * click near the end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <string>

#include "audio_toolkit/audio/real_fft.hpp"
#include "audio_toolkit/audio/resampler.hpp"
#include "test_support.hpp"

namespace parlavo::audio_toolkit {
namespace {

using audio_test::LogCapture;
using audio_test::sine;

// Copies each frame, since the handler is given only a view. The handler keeps a pointer to this
// object, so the object must stay in place for as long as the handler is used.
struct Collected {
  std::vector<std::vector<float>> frames;
  FrameHandler handler() {
    return [this](std::span<const float> frame) { frames.emplace_back(frame.begin(), frame.end()); };
  }
  std::vector<float> joined() const {
    std::vector<float> all;
    for (const auto& f : frames) all.insert(all.end(), f.begin(), f.end());
    return all;
  }
};

// The result is a multiple of 480 samples, because finish fills the last frame with zeros. The
// chunk size must be above zero, as the loop advances by it.
std::vector<float> resample_all(std::uint32_t rate, std::span<const float> input, std::size_t chunk) {
  auto resampler = Resampler::create(rate);
  EXPECT_TRUE(resampler.has_value());
  Collected out;
  for (std::size_t at = 0; at < input.size(); at += chunk)
    resampler->push(input.subspan(at, std::min(chunk, input.size() - at)), out.handler());
  resampler->finish(out.handler());
  return out.joined();
}

TEST(Resampler, SixteenKilohertzPassesThroughInFramesOf480) {
  auto resampler = Resampler::create(16000);
  ASSERT_TRUE(resampler);
  std::vector<float> input(1000);
  // Counting from 1 keeps zero out of the input, so any zero in the output must be padding.
  std::iota(input.begin(), input.end(), 1.0F);
  Collected out;
  resampler->push(input, out.handler());
  ASSERT_EQ(out.frames.size(), 2U);
  const auto joined = out.joined();
  EXPECT_TRUE(std::equal(joined.begin(), joined.end(), input.begin()));

  resampler->finish(out.handler());
  ASSERT_EQ(out.frames.size(), 3U);
  const auto& last = out.frames.back();
  // 1000 samples are two frames of 480 and 40 left over. The third frame therefore ends its real
  // audio at index 39 with the value 1000, and the other 440 are zeros.
  EXPECT_EQ(last[39], 1000.0F);
  EXPECT_TRUE(std::all_of(last.begin() + 40, last.end(), [](float s) { return s == 0.0F; }));

  resampler->finish(out.handler());
  EXPECT_EQ(out.frames.size(), 3U) << "nothing pending, nothing handed over";
}

TEST(Resampler, ConvertsOnlyWholeBlocksOf1024) {
  auto resampler = Resampler::create(48000);
  Collected out;
  // One sample short of a block, so nothing may come out yet, and the empty push that follows must
  // not complete it.
  const auto input = sine(1000, 48000, 1023, 0.5);
  resampler->push(input, out.handler());
  resampler->push(std::span<const float>(input).first(0), out.handler());
  EXPECT_TRUE(out.frames.empty());
  // A stream of 48000 samples yields 16000, in whole frames after finish.
  auto all = resample_all(48000, sine(1000, 48000, 48000, 0.5), 441);
  EXPECT_EQ(all.size(), 16320U);  // 48128 padded input → 16042 samples → 34 frames
}

TEST(Resampler, RefusesRateZeroAndLogsOnlyOnce) {
  EXPECT_EQ(ResamplerError{}.message(), "the device sample rate cannot be resampled to 16 kHz");
  // The line is logged once per run of the program, so it is counted in a
  // process of its own: an earlier test may already have logged it here.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child process cannot pass its checks back to this one, so it prints them to stderr, where
  // they are matched. Both creations have to be refused, but only the first may log. _Exit leaves
  // at once without running destructors.
  EXPECT_EXIT(
      {
        LogCapture logs;
        const bool refused = !Resampler::create(0).has_value() && !Resampler::create(0).has_value();
        const auto lines = logs.count(
            "error|parlavo_app_lib::audio_toolkit::audio::resampler|No resampler could be built for 0 Hz -> "
            "16000 Hz: the device sample rate cannot be resampled to 16 kHz.                  Dictation stays "
            "unavailable on this input device.");
        std::fprintf(stderr, "refused=%d lines=%zu\n", refused ? 1 : 0, lines);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "refused=1 lines=1\n");
}

TEST(Resampler, ResetBehavesLikeAFreshResampler) {
  const auto noise_like = sine(440, 44100, 5000, 0.3);
  auto used = Resampler::create(44100);
  Collected ignored;
  // 3000 samples are two blocks of 1024 with 952 pending, so the reset has to clear waiting input
  // as well as what the converted blocks left behind. Anything kept would show up in the exact
  // comparison.
  used->push(sine(3000, 44100, 3000, 0.9), ignored.handler());
  used->reset();
  Collected after_reset;
  used->push(noise_like, after_reset.handler());
  used->finish(after_reset.handler());
  EXPECT_EQ(after_reset.joined(), resample_all(44100, noise_like, noise_like.size()));
}

TEST(Resampler, OutputDoesNotDependOnHowInputIsChunked) {
  const auto input = sine(700, 48000, 20000, 0.4);
  // The match is exact, not approximate: samples pushed one at a time must be gathered into the
  // same blocks as samples pushed 4800 at a time.
  EXPECT_EQ(resample_all(48000, input, 1), resample_all(48000, input, 4800));
}

// The number of output samples is the input's length times 16000 / rate,
// whatever the transforms inside are.
TEST(FftResampler, YieldsTheInputLengthTimesTheRateRatio) {
  for (std::uint32_t rate : {8000U, 11025U, 16000U, 22050U, 32000U, 44100U, 48000U, 96000U}) {
    for (std::size_t blocks : {1U, 7U, 100U}) {
      FftResampler converter(rate, kTargetRate, kResamplerBlock);
      const auto block = sine(440, rate, kResamplerBlock, 0.5);
      std::size_t produced = 0;
      for (std::size_t i = 0; i < blocks; ++i) produced += converter.process(block).size();
      produced += converter.flush().size();
      // The division rounds down once, over the whole length. Seven blocks at 48000 Hz give 7168 /
      // 3, so 2389 samples, whereas rounding each block to 341 would give only 2387.
      EXPECT_EQ(produced, blocks * kResamplerBlock * kTargetRate / rate) << rate << " Hz, " << blocks << " blocks";
    }
  }
}

// A sine inside the 8 kHz band comes out at its frequency with its level kept
// and nothing else in the spectrum; one above the band does not come out.
struct ToneCase {
  std::uint32_t rate;
  double frequency;
};

class ResamplerTone : public ::testing::TestWithParam<ToneCase> {};

TEST_P(ResamplerTone, KeepsFrequencyAndLevel) {
  const auto [rate, frequency] = GetParam();
  const double amplitude = 0.5;
  // Two seconds of input give at least 32000 output samples, which leaves room for the 16384
  // analysed ones starting at index 8000.
  auto out = resample_all(rate, sine(frequency, rate, rate * 2, amplitude), 480);
  ASSERT_GE(out.size(), 32000U);
  // Skip the edges; analyse 16384 samples from the middle.
  const std::size_t n = 16384;
  std::span<const float> middle(out.data() + 8000, n);
  // A sine's RMS is its amplitude divided by the square root of 2, so 0 dB means the level is
  // unchanged and -80 dB is one ten-thousandth of it.
  const double level_db = 20.0 * std::log10(audio_test::rms(middle) / (amplitude / std::numbers::sqrt2));
  // Without filtering, 11000 Hz would fold down to 16000 - 11000 = 5000 Hz and be audible. Such a
  // tone must vanish, so there is no peak to look for and the test ends here.
  if (frequency > kTargetRate / 2.0) {
    EXPECT_LT(level_db, -80.0) << "a tone above the band came through";
    return;
  }
  EXPECT_NEAR(level_db, 0.0, 0.5);

  RealFft fft(n);
  std::vector<float> windowed(middle.begin(), middle.end());
  // A Hann window fades both ends to zero, so the cut edges of the excerpt do not smear the tone
  // over the spectrum and hide the spurs measured below.
  for (std::size_t i = 0; i < n; ++i)
    windowed[i] *= static_cast<float>(0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / n));
  std::vector<std::complex<float>> spectrum(n / 2 + 1);
  fft.forward(windowed.data(), spectrum.data());
  auto peak = std::max_element(spectrum.begin(), spectrum.end(),
                               [](auto a, auto b) { return std::abs(a) < std::abs(b); }) -
              spectrum.begin();
  // A bin is 16000 / 16384, about 0.98 Hz wide, so 1000 Hz belongs in bin 1024. The peak may be
  // off by one bin at most.
  EXPECT_NEAR(static_cast<double>(peak) * 16000.0 / n, frequency, 16000.0 / n);
  // Aliases and interpolation errors would show as lines away from the tone.
  double spur = 0.0;
  // The 40 bins on either side of the peak, about 39 Hz, belong to the tone itself and are left
  // out.
  for (std::size_t k = 0; k < spectrum.size(); ++k)
    if (std::abs(static_cast<std::ptrdiff_t>(k) - peak) > 40) spur = std::max(spur, double{std::abs(spectrum[k])});
  EXPECT_LT(20.0 * std::log10(spur / std::abs(spectrum[static_cast<std::size_t>(peak)])), -80.0);
}

// Each frequency lies below half its input rate, for instance 5000 Hz at 11025, so the input can
// represent the tone it is meant to hold.
INSTANTIATE_TEST_SUITE_P(Rates, ResamplerTone,
                         ::testing::Values(ToneCase{8000, 1000}, ToneCase{11025, 1000}, ToneCase{11025, 5000},
                                           ToneCase{22050, 1000}, ToneCase{22050, 7000}, ToneCase{32000, 1000},
                                           ToneCase{44100, 1000}, ToneCase{44100, 7000}, ToneCase{44100, 11000},
                                           ToneCase{48000, 1000}, ToneCase{48000, 7000}, ToneCase{48000, 11000},
                                           ToneCase{96000, 1000}),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores, so the
                           // frequency is cast to an integer to avoid a decimal point, as in
                           // 44100Hz_7000Hz.
                           return std::to_string(info.param.rate) + "Hz_" +
                                  std::to_string(static_cast<int>(info.param.frequency)) + "Hz";
                         });

// The filter's delay must not swallow the end of a recording: a click in the
// last 10 ms of the input is in the output, where it belongs.
class ResamplerTail : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(ResamplerTail, ClickAtTheEndSurvivesFinish) {
  const std::uint32_t rate = GetParam();
  // The two lengths leave different remainders in the last block: at 8000 Hz, 4000 samples leave
  // 928 and 4700 leave 604. The tail must survive either way.
  for (std::size_t length : {std::size_t{rate / 2}, std::size_t{rate / 2 + 700}}) {
    std::vector<float> input(length, 0.0F);
    const std::size_t click = length - rate / 200;  // 5 ms before the end
    input[click] = 1.0F;
    auto out = resample_all(rate, input, 1000);
    ASSERT_GE(out.size(), length * 16000 / rate);
    auto peak = std::max_element(out.begin(), out.end(), [](float a, float b) { return std::abs(a) < std::abs(b); });
    // At 8000 Hz the click sits at 4000 - 40 = 3960 and must appear at 7920. Being within one
    // sample also shows that the filter's delay has been taken out.
    const double expected = static_cast<double>(click) * 16000.0 / rate;
    EXPECT_NEAR(static_cast<double>(peak - out.begin()), expected, 1.0) << "length " << length;
    // Limiting a single-sample click to 8 kHz spreads it and lowers its peak, to about a third at
    // 48000 Hz, so the bound is well below 1.
    EXPECT_GT(std::abs(*peak), 0.1F);
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, ResamplerTail, ::testing::Values(8000U, 11025U, 44100U, 48000U));

}  // namespace
}  // namespace parlavo::audio_toolkit
