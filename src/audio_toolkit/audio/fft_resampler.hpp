#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "audio_toolkit/audio/band_interpolator.hpp"
#include "audio_toolkit/audio/real_fft.hpp"

namespace parlavo::audio_toolkit {

// Filters one channel by fast convolution and changes its rate by a ratio
// out_units / in_units: segments of the input are filtered with a
// Kaiser-windowed low-pass in the frequency domain and brought to the output
// rate by truncating or zero-extending the spectrum, then overlap-added. The
// output is time-aligned with the input (the filter's delay is cut off at the
// start and flushed at the end).
class FftStage {
 public:
  // `band` is the filter's upper edge in cycles per input sample; `in_rate`
  // and `block` set the segment length.
  FftStage(std::uint64_t in_units, std::uint64_t out_units, double band, std::uint32_t in_rate, std::size_t block);

  // Converts input of any length; the view holds the output samples that are
  // complete and lives until the next call.
  std::span<const float> process(std::span<const float> input);
  // Emits what the filter still holds: n × out / in output samples in all for
  // n input samples, and `extra` more of the filter's tail; then starts afresh.
  std::span<const float> flush(std::size_t extra);
  void reset();

 private:
  void run_segment(const float* input);
  void emit(const float* samples, std::size_t count);

  std::uint64_t in_units_;   // input samples per ratio unit
  std::uint64_t out_units_;  // output samples per ratio unit
  std::size_t n_in_;         // input samples per segment
  std::size_t n_out_;        // output samples per segment
  std::size_t delay_;
  std::size_t bins_;  // spectrum bins carried over
  RealFft forward_;
  RealFft inverse_;
  std::vector<std::complex<float>> filter_;  // the filter's spectrum, normalised
  std::vector<float> time_in_;
  std::vector<std::complex<float>> spectrum_in_;
  std::vector<std::complex<float>> spectrum_out_;
  std::vector<float> time_out_;
  std::vector<float> overlap_;
  std::vector<float> pending_;  // input not yet in a segment
  std::vector<float> output_;
  std::size_t skip_ = 0;       // leading output samples still to drop
  std::uint64_t fed_ = 0;      // input samples given since the last reset
  std::uint64_t emitted_ = 0;  // output samples handed out since then
};

// Resamples one channel between two rates. Ratios whose input part has only
// the factors 2, 3 and 5 go through one FftStage. Others (44.1 kHz and its
// relatives to 16 kHz) would need transforms with a factor 7, which are slow;
// they go through an FftStage that changes the rate by a power of two and
// does all the band limiting, then a BandInterpolator for the rest of the
// ratio. Either way the output is time-aligned with the input, so a stream of
// n input samples yields n × out / in output samples in all.
class FftResampler {
 public:
  // `block` is the fixed number of input samples per process() call.
  FftResampler(std::uint32_t in_rate, std::uint32_t out_rate, std::size_t block);

  std::size_t input_block() const { return block_; }

  // Converts exactly input_block() samples; the view holds the output samples
  // that are complete (their number varies) and lives until the next call.
  std::span<const float> process(std::span<const float> block);
  // Emits what the filter still holds of the input so far, then starts afresh.
  std::span<const float> flush();
  // Back to the state after construction.
  void reset();

 private:
  struct Plan;
  static Plan plan(std::uint32_t in_rate, std::uint32_t out_rate);
  FftResampler(Plan plan, std::size_t block);

  std::size_t block_;
  std::uint64_t in_units_;   // the whole ratio: input samples per unit
  std::uint64_t out_units_;  // output samples per unit
  FftStage stage_;
  std::optional<BandInterpolator> interpolator_;
  std::uint64_t fed_ = 0;  // input samples given since the last reset
};

}  // namespace parlavo::audio_toolkit
