#include "audio_toolkit/audio/band_interpolator.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <numeric>

#include "audio_toolkit/audio/kaiser.hpp"

namespace parlavo::audio_toolkit {
namespace {

// 120 dB of stop-band attenuation; with 40 taps the transition band is 0.2 of
// the input rate wide, centred on its Nyquist frequency, which is why the
// input must hold nothing above 0.4 of its rate.
constexpr double kInterpolatorAttenuationDb = 120.0;

// The taps for an output position `fraction` of a sample past an input
// sample: tap j reads the input sample j - (kLookahead - 1) places after that
// one. Each row is scaled to pass a constant level unchanged.
void fill_row(std::span<float> row, double fraction) {
  constexpr double half = BandInterpolator::kTaps / 2.0;
  const double beta = kaiser_beta(kInterpolatorAttenuationDb);
  const double norm = bessel_i0(beta);
  // sin(pi (n - fraction)) for whole n, without a sine per tap.
  const double sine = std::sin(std::numbers::pi * fraction);
  std::array<double, BandInterpolator::kTaps> weights{};
  double sum = 0.0;
  for (std::size_t j = 0; j < row.size(); ++j) {
    const auto n = static_cast<std::ptrdiff_t>(j) - static_cast<std::ptrdiff_t>(BandInterpolator::kLookahead - 1);
    const double t = static_cast<double>(n) - fraction;
    const double r = t / half;
    const double window = bessel_i0(beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / norm;
    const double sinc = t == 0.0 ? 1.0 : (n % 2 == 0 ? -sine : sine) / (std::numbers::pi * t);
    weights[j] = sinc * window;
    sum += weights[j];
  }
  for (std::size_t j = 0; j < row.size(); ++j) row[j] = static_cast<float>(weights[j] / sum);
}

// The taps applied to the input; eight partial sums so that the compiler can
// keep them in vector registers.
float dot(const float* in, const float* w) {
  constexpr std::size_t kLanes = 8;
  static_assert(BandInterpolator::kTaps % kLanes == 0);
  std::array<float, kLanes> sums{};
  for (std::size_t j = 0; j < BandInterpolator::kTaps; j += kLanes)
    for (std::size_t lane = 0; lane < kLanes; ++lane) sums[lane] += in[j + lane] * w[j + lane];
  return std::accumulate(sums.begin(), sums.end(), 0.0F);
}

}  // namespace

BandInterpolator::BandInterpolator(std::uint32_t phases, std::uint32_t step)
    : phases_(phases), step_(step), taps_(static_cast<std::size_t>(phases) * kTaps) {
  auto row = [&](std::uint32_t phase) {
    return std::span<float>(taps_.data() + static_cast<std::size_t>(phase) * kTaps, kTaps);
  };
  for (std::uint32_t phase = 0; phase <= phases_ / 2; ++phase) {
    fill_row(row(phase), static_cast<double>(phase) / phases_);
    // The position 1 - fraction sees the same taps the other way round.
    if (phase != 0 && phase != phases_ - phase) std::ranges::reverse_copy(row(phase), row(phases_ - phase).begin());
  }
  reset();
}

void BandInterpolator::reset() {
  history_.assign(kLookahead - 1, 0.0F);
  dropped_ = 0;
  start_ = 0;
  phase_ = 0;
  emitted_ = 0;
  output_.clear();
}

std::span<const float> BandInterpolator::push(std::span<const float> input) {
  output_.clear();
  history_.insert(history_.end(), input.begin(), input.end());
  produce(UINT64_MAX);
  return output_;
}

std::span<const float> BandInterpolator::finish(std::span<const float> input, std::uint64_t total) {
  output_.clear();
  history_.insert(history_.end(), input.begin(), input.end());
  produce(total);
  if (emitted_ < total) {
    // Silence after the end completes the taps of the last samples.
    const std::uint64_t last_start = (total - 1) * step_ / phases_;
    const std::uint64_t needed = last_start + kTaps - dropped_;
    if (history_.size() < needed) history_.resize(static_cast<std::size_t>(needed), 0.0F);
    produce(total);
  }
  std::vector<float> out = std::move(output_);
  reset();
  output_ = std::move(out);
  return output_;
}

void BandInterpolator::produce(std::uint64_t limit) {
  const std::uint64_t known = dropped_ + history_.size();
  const std::uint64_t whole = step_ / phases_;
  const std::uint32_t fraction = step_ % phases_;
  while (emitted_ < limit && start_ + kTaps <= known) {
    output_.push_back(dot(history_.data() + (start_ - dropped_), taps_.data() + std::size_t{phase_} * kTaps));
    start_ += whole;
    phase_ += fraction;
    if (phase_ >= phases_) {
      phase_ -= phases_;
      ++start_;
    }
    ++emitted_;
  }
  // Input before the next output's first tap is no longer needed.
  const std::uint64_t keep_from = std::min(start_, known);
  history_.erase(history_.begin(), history_.begin() + static_cast<std::ptrdiff_t>(keep_from - dropped_));
  dropped_ = keep_from;
}

}  // namespace parlavo::audio_toolkit
