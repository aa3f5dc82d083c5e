/*
 * Measures each frame's power, judges it against a slowly adapting floor, and steers a gain from
 * the running power of the frames counted as speech. The state carries over between frames, so
 * they must arrive in order, with reset() before an unrelated recording. The summary reads totals
 * gathered since that reset.
 */
#include "audio_toolkit/audio/input_gain.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "runtime/log.hpp"

namespace parlavo::audio_toolkit {
namespace {

constexpr float kSampleRate = 16000.0F;
constexpr float kLowestDb = -160.0F;
constexpr float kSpeechGateDb = -55.0F;
constexpr float kFloorMarginDb = 9.0F;
constexpr float kFloorFall = 0.3F;
constexpr float kFloorRise = 0.002F;
constexpr float kHangoverSeconds = 0.25F;
constexpr float kSettleSeconds = 0.5F;
constexpr float kTargetDb = -26.0F;
constexpr float kMinGainDb = -12.0F;
constexpr float kMaxGainDb = 18.0F;
constexpr float kFastSlewDbPerSecond = 20.0F;
constexpr float kSlowSlewDbPerSecond = 3.0F;
constexpr float kFastSlewSeconds = 2.0F;
constexpr float kKnee = 0.8912509F;
constexpr float kKneeWidth = 0.1077491F;

// The lower bound also catches silence, where log10(0) is minus infinity.
float level_db(float linear) { return std::max(20.0F * std::log10(linear), kLowestDb); }

float soft_limit(float y) {
  const float magnitude = std::abs(y);
  if (magnitude <= kKnee) return y;
  // Joins the linear part with slope 1 and approaches 0.999, so 1.0 comes out near 0.974.
  return std::copysign(kKnee + kKneeWidth * std::tanh((magnitude - kKnee) / kKneeWidth), y);
}

}  // namespace

void InputGain::reset() {
  levelled_.clear();
  noise_floor_.reset();
  speech_power_.reset();
  speech_energy_ = 0.0;
  speech_samples_ = 0;
  speech_frames_ = 0;
  gain_db_ = 0.0F;
  previous_linear_ = 1.0F;
  hangover_ = 0.0F;
  speech_time_ = 0.0F;
}

std::span<const float> InputGain::level_frame(std::span<const float> frame) {
  const std::size_t n = frame.size();
  levelled_.assign(frame.begin(), frame.end());
  if (n == 0) return levelled_;
  const float dt = static_cast<float>(n) / kSampleRate;

  double sum = 0.0;
  for (float x : frame) sum += static_cast<double>(x) * static_cast<double>(x);
  const auto mean_square = static_cast<float>(sum / static_cast<double>(n));
  const float rms = std::sqrt(mean_square);

  // The first frame sets its own floor, so it cannot clear the margin and is never speech.
  if (!noise_floor_) noise_floor_ = rms;
  const float floor = *noise_floor_;
  bool speech = false;
  if (mean_square != 0.0F) {
    const float level = level_db(rms);
    const float threshold = floor > 0.0F ? level_db(floor) + kFloorMarginDb : kLowestDb + kFloorMarginDb;
    speech = level >= kSpeechGateDb && level >= threshold;
  }
  // Falls quickly but rises by only 0.2% of the gap per frame, so speech barely lifts the floor.
  noise_floor_ = floor + (rms - floor) * (rms < floor ? kFloorFall : kFloorRise);

  bool counts = speech;
  if (speech) {
    hangover_ = kHangoverSeconds;
  } else {
    // Frames shortly after speech still count, which keeps word endings: with 480-sample frames
    // (30 ms), nine more.
    counts = hangover_ > 0.0F;
    hangover_ = std::max(hangover_ - dt, 0.0F);
  }

  if (counts) {
    ++speech_frames_;
    speech_time_ += dt;
    speech_energy_ += sum;
    speech_samples_ += n;
    if (!speech_power_) {
      speech_power_ = mean_square;
    } else {
      // The 1/frames term makes this a plain mean at first; with 30 ms frames the exponential
      // weight takes over after about 67.
      const float weight =
          std::max(1.0F - std::exp(-0.5F * dt), 1.0F / static_cast<float>(speech_frames_));
      *speech_power_ += (mean_square - *speech_power_) * weight;
    }
    if (speech_time_ > kSettleSeconds) {
      const float power = *speech_power_;
      const float speech_db = power == 0.0F ? kLowestDb : level_db(std::sqrt(power));
      // Speech at -40 dB asks for +14 dB; at -50 dB the 24 dB wanted is capped at 18.
      const float target = std::min(kMaxGainDb, std::max(kMinGainDb, kTargetDb - speech_db));
      const float step = dt * (speech_time_ < kFastSlewSeconds ? kFastSlewDbPerSecond : kSlowSlewDbPerSecond);
      // A 30 ms frame moves the gain by at most 0.6 dB early on, later 0.09 dB; uncounted frames
      // leave it unchanged.
      gain_db_ += std::min(step, std::max(-step, target - gain_db_));
    }
  }

  const float linear = std::pow(10.0F, gain_db_ / 20.0F);
  const float start = previous_linear_;
  for (std::size_t j = 0; j < n; ++j) {
    // Starts from the last frame's final gain and reaches the new one on the last sample, avoiding
    // a jump between frames.
    const float g = start + static_cast<float>(j + 1) * (linear - start) / static_cast<float>(n);
    levelled_[j] = soft_limit(levelled_[j] * g);
  }
  previous_linear_ = linear;
  return levelled_;
}

std::string InputGain::summary() const {
  if (speech_frames_ == 0 || speech_samples_ == 0) return "input gain: no speech to level, gain stayed at 0.0 dB";
  // Averages over all counted samples before gain, unlike the running power that steers it.
  const double quotient = speech_energy_ / static_cast<double>(speech_samples_);
  const double raw = quotient == 0.0 ? -160.0 : std::max(20.0 * std::log10(std::sqrt(quotient)), -160.0);
  return fmt::format("input gain: {:+.1f} dB, raw speech {:.1f} dBFS -> target {:.1f} dBFS ({} speech frames)",
                     gain_db_, raw, kTargetDb, speech_frames_);
}

void InputGain::log_summary() const {
  static const auto logger = log::get("parlavo_app_lib::audio_toolkit::audio::recorder");
  logger->info("{}", summary());
}

}  // namespace parlavo::audio_toolkit
