#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "audio_toolkit/audio/real_fft.hpp"

namespace parlavo::audio_toolkit {

// Resamples one channel between two rates by fast convolution: segments of
// the input are filtered with a Kaiser-windowed low-pass in the frequency
// domain and brought to the output rate by truncating or zero-extending the
// spectrum, then overlap-added. The output is time-aligned with the input (the
// filter's delay is cut off at the start and flushed at the end), so a stream
// of n input samples yields n × out / in output samples in all.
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

  // Filter delay in output samples (cut off at the start).
  std::size_t delay() const { return delay_; }

 private:
  void run_segment(const float* input);
  void emit(const float* samples, std::size_t count);

  std::size_t block_;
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
  std::size_t skip_ = 0;          // leading output samples still to drop
  std::uint64_t fed_ = 0;         // input samples given since the last reset
  std::uint64_t emitted_ = 0;     // output samples handed out since then
};

}  // namespace parlavo::audio_toolkit
