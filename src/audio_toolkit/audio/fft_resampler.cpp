#include "audio_toolkit/audio/fft_resampler.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

#include "audio_toolkit/audio/kaiser.hpp"

namespace parlavo::audio_toolkit {

// A pair of rates reduced to their ratio. Named outside the anonymous
// namespace because FftResampler::Plan holds it.
namespace fft_plan {
struct Ratio {
  std::uint64_t in;
  std::uint64_t out;
};
}  // namespace fft_plan

namespace {

using fft_plan::Ratio;

// Stop-band attenuation of the anti-alias filter, dB.
constexpr double kResamplerAttenuationDb = 90.0;
// Segments longer than this, in input-ratio units, would need FFTs of awkward
// sizes; such rates are approximated by a nearby ratio.
constexpr std::uint64_t kMaxInUnits = 1024;
// The interpolator needs a signal whose band ends at most at 0.4 of its rate;
// 1/2.75 = 0.36 leaves room for the FFT filter's own transition band.
constexpr double kMinOversampling = 2.75;
// The interpolator keeps a row of taps per phase.
constexpr std::uint64_t kMaxPhases = 1024;

// out/in reduced; a ratio whose input part is too large is replaced by its
// best approximation with a small enough one (continued fractions).
Ratio ratio_of(std::uint32_t in_rate, std::uint32_t out_rate) {
  const auto g = std::gcd(in_rate, out_rate);
  Ratio exact{in_rate / g, out_rate / g};
  if (exact.in <= kMaxInUnits) return exact;
  // Convergents p/q of out/in; keep the last whose q fits.
  std::uint64_t p0 = 0, q0 = 1, p1 = 1, q1 = 0;
  std::uint64_t num = out_rate, den = in_rate;
  Ratio best{1, std::max<std::uint64_t>(1, std::llround(static_cast<double>(out_rate) / in_rate))};
  while (den != 0) {
    const std::uint64_t a = num / den;
    const std::uint64_t p2 = a * p1 + p0, q2 = a * q1 + q0;
    if (q2 > kMaxInUnits) break;
    if (p2 > 0) best = {q2, p2};
    p0 = p1, q0 = q1, p1 = p2, q1 = q2;
    const std::uint64_t rest = num % den;
    num = den, den = rest;
  }
  return best;
}

// Whether n has a prime factor other than 2, 3 and 5.
bool has_slow_factor(std::uint64_t n) {
  for (std::uint64_t p : {2, 3, 5})
    while (n % p == 0) n /= p;
  return n != 1;
}

// A Kaiser-windowed sinc low-pass centred at `centre` (input samples), `length` taps.
std::vector<double> design_filter(std::size_t length, double centre, double cutoff_per_sample) {
  const double beta = kaiser_beta(kResamplerAttenuationDb);
  const double norm = bessel_i0(beta);
  std::vector<double> taps(length, 0.0);
  double sum = 0.0;
  for (std::size_t n = 0; n < length; ++n) {
    const double t = static_cast<double>(n) - centre;
    if (std::abs(t) > centre) continue;
    const double r = t / centre;
    const double window = bessel_i0(beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / norm;
    const double x = 2.0 * cutoff_per_sample * t;
    const double sinc = x == 0.0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
    taps[n] = 2.0 * cutoff_per_sample * sinc * window;
    sum += taps[n];
  }
  for (auto& tap : taps) tap /= sum;
  return taps;
}

}  // namespace

FftStage::FftStage(std::uint64_t in_units, std::uint64_t out_units, double band, std::uint32_t in_rate,
                   std::size_t block)
    : in_units_(in_units), out_units_(out_units), forward_(2), inverse_(2) {
  // Segments of at least a block and at least 1/32 s keep the filter's
  // transition band near 180 Hz whatever the rate.
  const std::size_t wanted = std::max<std::size_t>(block, in_rate / 32);
  std::size_t k = 1;
  while (k * in_units_ < wanted) k *= 2;
  n_in_ = k * in_units_;
  n_out_ = k * out_units_;
  bins_ = std::min(n_in_, n_out_);
  forward_ = RealFft(2 * n_in_);
  inverse_ = RealFft(2 * n_out_);

  // The delay is a whole number of output samples so it can be cut off.
  delay_ = static_cast<std::size_t>(((n_in_ - 1) / 2.0) * out_units_ / in_units_);
  const double centre = static_cast<double>(delay_) * in_units_ / out_units_;
  const double taps_span = 2.0 * centre;
  const double transition = (kResamplerAttenuationDb - 7.95) / (14.36 * std::max(taps_span, 1.0));  // per input sample
  const double cutoff = std::max(band - transition / 2.0, band * 0.5);
  const auto taps = design_filter(n_in_, centre, cutoff);

  std::vector<float> padded(2 * n_in_, 0.0F);
  const double scale = 1.0 / static_cast<double>(2 * n_in_);
  for (std::size_t n = 0; n < n_in_; ++n) padded[n] = static_cast<float>(taps[n] * scale);
  filter_.resize(n_in_ + 1);
  forward_.forward(padded.data(), filter_.data());

  time_in_.assign(2 * n_in_, 0.0F);
  spectrum_in_.resize(n_in_ + 1);
  spectrum_out_.assign(n_out_ + 1, {});
  time_out_.resize(2 * n_out_);
  overlap_.assign(n_out_, 0.0F);
  pending_.reserve(n_in_ + block);
  output_.reserve(n_out_ * (block / n_in_ + 2));
  skip_ = delay_;
}

void FftStage::reset() {
  std::fill(overlap_.begin(), overlap_.end(), 0.0F);
  pending_.clear();
  output_.clear();
  skip_ = delay_;
  fed_ = emitted_ = 0;
}

std::span<const float> FftStage::process(std::span<const float> input) {
  output_.clear();
  pending_.insert(pending_.end(), input.begin(), input.end());
  fed_ += input.size();
  std::size_t used = 0;
  while (pending_.size() - used >= n_in_) {
    run_segment(pending_.data() + used);
    used += n_in_;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
  return output_;
}

std::span<const float> FftStage::flush(std::size_t extra) {
  output_.clear();
  const std::uint64_t owed = fed_ * out_units_ / in_units_ + extra;
  std::vector<float> segment(n_in_, 0.0F);
  while (emitted_ < owed) {
    // Whatever input is pending, then silence, pushes the tail through.
    std::fill(segment.begin(), segment.end(), 0.0F);
    std::copy(pending_.begin(), pending_.end(), segment.begin());
    pending_.clear();
    const std::size_t before = output_.size();
    run_segment(segment.data());
    const std::uint64_t produced = output_.size() - before;
    if (emitted_ > owed) output_.resize(output_.size() - static_cast<std::size_t>(emitted_ - owed));
    if (produced == 0 && skip_ == 0) break;
  }
  std::vector<float> out = std::move(output_);
  reset();
  output_ = std::move(out);
  return output_;
}

void FftStage::run_segment(const float* input) {
  std::copy_n(input, n_in_, time_in_.begin());
  std::fill(time_in_.begin() + static_cast<std::ptrdiff_t>(n_in_), time_in_.end(), 0.0F);
  forward_.forward(time_in_.data(), spectrum_in_.data());
  for (std::size_t k = 0; k < bins_; ++k) spectrum_out_[k] = spectrum_in_[k] * filter_[k];
  inverse_.inverse(spectrum_out_.data(), time_out_.data());
  for (std::size_t i = 0; i < n_out_; ++i) {
    time_out_[i] += overlap_[i];
    overlap_[i] = time_out_[n_out_ + i];
  }
  emit(time_out_.data(), n_out_);
}

void FftStage::emit(const float* samples, std::size_t count) {
  const std::size_t dropped = std::min(skip_, count);
  skip_ -= dropped;
  output_.insert(output_.end(), samples + dropped, samples + count);
  emitted_ += count - dropped;
}

// How a pair of rates is converted: the whole ratio, the FFT stage's ratio
// and band, and the interpolator's phases and step when there is one.
struct FftResampler::Plan {
  Ratio whole;
  std::uint32_t in_rate;
  Ratio fft;
  double band;  // the FFT filter's upper edge, cycles per input sample
  std::uint64_t phases = 0;
  std::uint64_t step = 0;
};

FftResampler::Plan FftResampler::plan(std::uint32_t in_rate, std::uint32_t out_rate) {
  const Ratio whole = ratio_of(in_rate, out_rate);
  const Plan single{whole, in_rate, whole, 0.5 * std::min(1.0, static_cast<double>(whole.out) / whole.in)};
  // Exact ratios only: approximated ones keep to a single stage.
  if (whole.in != in_rate / std::gcd(in_rate, out_rate) || !has_slow_factor(whole.in)) return single;
  // The FFT stage goes to an intermediate rate in_rate × 2^shift, the lowest
  // that leaves the interpolator room above the band.
  const double band_hz = 0.5 * std::min(in_rate, out_rate);
  int shift = 0;
  while (std::ldexp(in_rate, shift - 1) >= kMinOversampling * band_hz) --shift;
  while (std::ldexp(in_rate, shift) < kMinOversampling * band_hz) ++shift;
  // The interpolator's ratio: out_rate / (in_rate × 2^shift).
  std::uint64_t phases = std::uint64_t{out_rate} << std::max(0, -shift);
  std::uint64_t step = std::uint64_t{in_rate} << std::max(0, shift);
  const std::uint64_t g = std::gcd(phases, step);
  phases /= g;
  step /= g;
  if (phases > kMaxPhases) return single;
  const Ratio fft{std::uint64_t{1} << std::max(0, -shift), std::uint64_t{1} << std::max(0, shift)};
  return {whole, in_rate, fft, band_hz / in_rate, phases, step};
}

FftResampler::FftResampler(std::uint32_t in_rate, std::uint32_t out_rate, std::size_t block)
    : FftResampler(plan(in_rate, out_rate), block) {}

FftResampler::FftResampler(Plan plan, std::size_t block)
    : block_(block),
      in_units_(plan.whole.in),
      out_units_(plan.whole.out),
      stage_(plan.fft.in, plan.fft.out, plan.band, plan.in_rate, block) {
  if (plan.phases != 0)
    interpolator_.emplace(static_cast<std::uint32_t>(plan.phases), static_cast<std::uint32_t>(plan.step));
}

std::span<const float> FftResampler::process(std::span<const float> block) {
  fed_ += block.size();
  const auto filtered = stage_.process(block);
  return interpolator_ ? interpolator_->push(filtered) : filtered;
}

std::span<const float> FftResampler::flush() {
  const std::uint64_t owed = fed_ * out_units_ / in_units_;
  fed_ = 0;
  if (!interpolator_) return stage_.flush(0);
  // The interpolator's last samples read a little past the end of the input.
  return interpolator_->finish(stage_.flush(BandInterpolator::kLookahead + 1), owed);
}

void FftResampler::reset() {
  stage_.reset();
  if (interpolator_) interpolator_->reset();
  fed_ = 0;
}

}  // namespace parlavo::audio_toolkit
