/*
 * Computes the level bars shown for incoming audio and watches for a microphone that sends only
 * digital silence. The visualizer fixes its window, transform size and band edges from the device
 * rate once, then gathers blocks until a window is full and turns its spectrum into smoothed band
 * levels. The watchdog counts silent samples across blocks and reports each change between dead
 * and alive once.
 */
#include "audio_toolkit/audio/visualizer.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "audio_toolkit/audio/duration_text.hpp"
#include "runtime/log.hpp"

namespace parlavo::audio_toolkit {
namespace {

std::size_t bin_of(double frequency, std::size_t n, std::uint32_t rate) {
  const double bin = frequency * static_cast<double>(n) / rate;
  return bin <= 0.0 ? 0 : static_cast<std::size_t>(bin);
}

}  // namespace

std::size_t AudioVisualizer::fft_size_for(std::uint32_t rate) {
  // At 48000 Hz the target is 1600 and 2048 is nearest; at 16000 Hz it is 533, which gives 512. On
  // a tie the smaller size stays.
  const double target = std::round(static_cast<double>(rate) / 30.0);
  std::size_t best = 256;
  for (std::size_t candidate : {256U, 512U, 1024U, 2048U})
    if (std::abs(static_cast<double>(candidate) - target) < std::abs(static_cast<double>(best) - target))
      best = candidate;
  return best;
}

AudioVisualizer::AudioVisualizer(std::uint32_t device_rate) : n_(fft_size_for(device_rate)), fft_(n_) {
  window_.resize(n_);
  for (std::size_t i = 0; i < n_; ++i)
    window_[i] = static_cast<float>(0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * static_cast<double>(i) /
                                                          static_cast<double>(n_))));
  const double half = device_rate / 2.0;
  const double lo = std::min(half, 400.0);
  const double hi = std::min(half, 4000.0);
  std::array<std::size_t, kLevelBands + 1> edges{};
  for (std::size_t k = 0; k <= kLevelBands; ++k) {
    // Squaring makes the low bands narrow and the high ones wide: the first spans about 14 Hz, the
    // last about 436 Hz.
    const double fraction = static_cast<double>(k) / kLevelBands;
    edges[k] = bin_of(lo + fraction * fraction * (hi - lo), n_, device_rate);
  }
  for (std::size_t k = 0; k < kLevelBands; ++k) {
    const std::size_t start = std::min(edges[k], n_ / 2);
    // Gives narrow bands at least one bin. At 48000 Hz the first two edges both fall in bin 17, so
    // band 0 becomes 17 to 18, end excluded. The limit of n_ / 2 can still leave a band empty, and
    // its level then starts at 0 in feed.
    const std::size_t end = std::min(std::max(edges[k + 1], edges[k] + 1), n_ / 2);
    bands_.emplace_back(start, end);
  }
  analysed_.resize(n_);
  spectrum_.resize(n_ / 2 + 1);
  buffer_.reserve(2 * n_);
}

std::optional<std::vector<float>> AudioVisualizer::feed(std::span<const float> block) {
  buffer_.insert(buffer_.end(), block.begin(), block.end());
  if (buffer_.size() < n_) return std::nullopt;

  double mean = 0.0;
  for (std::size_t i = 0; i < n_; ++i) mean += buffer_[i];
  mean /= static_cast<double>(n_);
  // Removing the mean keeps a constant offset from leaking into the low bands.
  for (std::size_t i = 0; i < n_; ++i) analysed_[i] = (buffer_[i] - static_cast<float>(mean)) * window_[i];
  fft_.forward(analysed_.data(), spectrum_.data());

  std::vector<float> levels(kLevelBands, 0.0F);
  const double n = static_cast<double>(n_);
  for (std::size_t k = 0; k < kLevelBands; ++k) {
    const auto [start, end] = bands_[k];
    if (!(start < end && end <= n_ / 2)) continue;
    double energy = 0.0;
    for (std::size_t j = start; j < end; ++j) energy += std::norm(spectrum_[j]);
    // 0.375 is the mean square of the Hann window, and the factor 2 counts the mirrored half of a
    // real signal's spectrum.
    const double power = 2.0 * energy / (0.375 * n * n);
    // The floor avoids the logarithm of zero.
    const double db = power > 1e-12 ? 10.0 * std::log10(power) : -120.0;
    // Maps -55 dB to 0 and -8 dB to 1.3, so the bar is full from about -19 dB. At -31.5 dB the
    // result is 0.65, which the power below lifts to about 0.74.
    const double scaled = 1.3 * std::clamp((db + 55.0) / 47.0, 0.0, 1.0);
    levels[k] = static_cast<float>(std::min(1.0, std::max(0.0, std::pow(scaled, 0.7))));
  }
  // Works in place from low to high, so the left neighbour is already smoothed; the two outer
  // bands stay as they are.
  for (std::size_t k = 1; k + 1 < kLevelBands; ++k)
    levels[k] = 0.15F * levels[k - 1] + 0.7F * levels[k] + 0.15F * levels[k + 1];
  buffer_.clear();
  return levels;
}

void SilenceWatchdog::observe(std::span<const float> block) {
  if (block.empty()) return;
  const bool signal = std::ranges::any_of(block, [](float x) { return std::abs(x) > kThreshold; });
  if (signal) {
    silent_samples_ = 0;
    if (dead_reported_) {
      dead_reported_ = false;
      report(SilenceState::Alive);
    }
    return;
  }
  silent_samples_ += block.size();
  const auto dead_after_samples = static_cast<std::uint64_t>(kDeadAfter.count()) * rate_;
  // Both sides are scaled by 1000 to stay in integers: at 48000 Hz the report comes after 120000
  // silent samples. The flag keeps it to one report per silent stretch.
  if (!dead_reported_ && silent_samples_ * 1000 >= dead_after_samples) {
    dead_reported_ = true;
    report(SilenceState::Dead);
  }
}

void SilenceWatchdog::revive() {
  if (!dead_reported_) return;
  dead_reported_ = false;
  report(SilenceState::Alive);
}

// Unlike revive, this forgets a dead report without telling the callback.
void SilenceWatchdog::clear() {
  silent_samples_ = 0;
  dead_reported_ = false;
}

void SilenceWatchdog::report(SilenceState state) const {
  // Without a callback the change is not logged either.
  if (state == SilenceState::NoChange || !callback_ || !*callback_) return;
  static const auto logger = log::get("parlavo_app_lib::audio_toolkit::audio::recorder");
  if (state == SilenceState::Dead) {
    logger->warn(
        "The microphone has delivered nothing but digital silence for {}; the recording keeps running and the "
        "overlay says so",
        compact_duration(kDeadAfter));
    (*callback_)(false);
  } else {
    logger->info("The microphone is delivering samples again");
    (*callback_)(true);
  }
}

}  // namespace parlavo::audio_toolkit
