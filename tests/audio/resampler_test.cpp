#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <numeric>

#include "audio_toolkit/audio/real_fft.hpp"
#include "audio_toolkit/audio/resampler.hpp"
#include "test_support.hpp"

namespace parlavo::audio_toolkit {
namespace {

using audio_test::LogCapture;
using audio_test::sine;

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
  std::iota(input.begin(), input.end(), 1.0F);
  Collected out;
  resampler->push(input, out.handler());
  ASSERT_EQ(out.frames.size(), 2U);
  const auto joined = out.joined();
  EXPECT_TRUE(std::equal(joined.begin(), joined.end(), input.begin()));

  resampler->finish(out.handler());
  ASSERT_EQ(out.frames.size(), 3U);
  const auto& last = out.frames.back();
  EXPECT_EQ(last[39], 1000.0F);
  EXPECT_TRUE(std::all_of(last.begin() + 40, last.end(), [](float s) { return s == 0.0F; }));

  resampler->finish(out.handler());
  EXPECT_EQ(out.frames.size(), 3U) << "nothing pending, nothing handed over";
}

TEST(Resampler, ConvertsOnlyWholeBlocksOf1024) {
  auto resampler = Resampler::create(48000);
  Collected out;
  const auto input = sine(1000, 48000, 1023, 0.5);
  resampler->push(input, out.handler());
  resampler->push(std::span<const float>(input).first(0), out.handler());
  EXPECT_TRUE(out.frames.empty());
  // A stream of 48000 samples yields 16000, in whole frames after finish.
  auto all = resample_all(48000, sine(1000, 48000, 48000, 0.5), 441);
  EXPECT_EQ(all.size(), 16320U);  // 48128 padded input → 16042 samples → 34 frames
}

TEST(Resampler, RefusesRateZeroAndLogsOnlyOnce) {
  LogCapture logs;
  EXPECT_FALSE(Resampler::create(0).has_value());
  EXPECT_FALSE(Resampler::create(0).has_value());
  EXPECT_EQ(ResamplerError{}.message(), "the device sample rate cannot be resampled to 16 kHz");
  // The once-per-run line may have been written by an earlier test already.
  EXPECT_LE(logs.count("No resampler could be built for 0 Hz -> 16000 Hz"), 1U);
}

TEST(Resampler, ResetBehavesLikeAFreshResampler) {
  const auto noise_like = sine(440, 44100, 5000, 0.3);
  auto used = Resampler::create(44100);
  Collected ignored;
  used->push(sine(3000, 44100, 3000, 0.9), ignored.handler());
  used->reset();
  Collected after_reset;
  used->push(noise_like, after_reset.handler());
  used->finish(after_reset.handler());
  EXPECT_EQ(after_reset.joined(), resample_all(44100, noise_like, noise_like.size()));
}

TEST(Resampler, OutputDoesNotDependOnHowInputIsChunked) {
  const auto input = sine(700, 48000, 20000, 0.4);
  EXPECT_EQ(resample_all(48000, input, 1), resample_all(48000, input, 4800));
}

// A 1 kHz sine comes out at 1 kHz with its level kept, at every common rate.
class ResamplerTone : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(ResamplerTone, KeepsFrequencyAndLevel) {
  const std::uint32_t rate = GetParam();
  const double amplitude = 0.5;
  auto out = resample_all(rate, sine(1000, rate, rate * 2, amplitude), 480);
  ASSERT_GE(out.size(), 32000U);
  // Skip the edges; analyse 16384 samples from the middle.
  const std::size_t n = 16384;
  std::span<const float> middle(out.data() + 8000, n);
  const double level_db = 20.0 * std::log10(audio_test::rms(middle) / (amplitude / std::numbers::sqrt2));
  EXPECT_NEAR(level_db, 0.0, 0.5);

  RealFft fft(n);
  std::vector<float> windowed(middle.begin(), middle.end());
  for (std::size_t i = 0; i < n; ++i)
    windowed[i] *= static_cast<float>(0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / n));
  std::vector<std::complex<float>> spectrum(n / 2 + 1);
  fft.forward(windowed.data(), spectrum.data());
  auto peak = std::max_element(spectrum.begin(), spectrum.end(),
                               [](auto a, auto b) { return std::abs(a) < std::abs(b); }) -
              spectrum.begin();
  EXPECT_NEAR(static_cast<double>(peak) * 16000.0 / n, 1000.0, 16000.0 / n);
}

INSTANTIATE_TEST_SUITE_P(Rates, ResamplerTone, ::testing::Values(8000U, 22050U, 44100U, 48000U, 96000U));

// The filter's delay must not swallow the end of a recording: a click in the
// last 10 ms of the input is in the output, where it belongs.
class ResamplerTail : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(ResamplerTail, ClickAtTheEndSurvivesFinish) {
  const std::uint32_t rate = GetParam();
  for (std::size_t length : {std::size_t{rate / 2}, std::size_t{rate / 2 + 700}}) {
    std::vector<float> input(length, 0.0F);
    const std::size_t click = length - rate / 200;  // 5 ms before the end
    input[click] = 1.0F;
    auto out = resample_all(rate, input, 1000);
    ASSERT_GE(out.size(), length * 16000 / rate);
    auto peak = std::max_element(out.begin(), out.end(), [](float a, float b) { return std::abs(a) < std::abs(b); });
    const double expected = static_cast<double>(click) * 16000.0 / rate;
    EXPECT_NEAR(static_cast<double>(peak - out.begin()), expected, 1.0) << "length " << length;
    EXPECT_GT(std::abs(*peak), 0.1F);
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, ResamplerTail, ::testing::Values(8000U, 44100U, 48000U));

}  // namespace
}  // namespace parlavo::audio_toolkit
