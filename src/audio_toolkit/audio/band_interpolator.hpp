#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace parlavo::audio_toolkit {

// Resamples by any rational ratio a signal that is already band-limited well
// below its own Nyquist frequency (to at most 0.4 of its rate): each output
// sample is read off the input with a short Kaiser-windowed sinc, one set of
// taps per phase. The output is time-aligned with the input: output sample m
// lies at input position m × step / phases.
class BandInterpolator {
 public:
  static constexpr std::size_t kTaps = 40;
  // Input samples an output sample needs past its position.
  static constexpr std::size_t kLookahead = kTaps / 2;

  BandInterpolator(std::uint32_t phases, std::uint32_t step);

  // Takes input of any length; the view holds the output samples whose taps
  // are all known, and lives until the next call.
  std::span<const float> push(std::span<const float> input);
  // Takes the last input, then silence, until `total` output samples were
  // handed out since the start; then starts afresh.
  std::span<const float> finish(std::span<const float> input, std::uint64_t total);
  void reset();

 private:
  void produce(std::uint64_t limit);

  std::uint32_t phases_;
  std::uint32_t step_;
  std::vector<float> taps_;      // kTaps weights for each phase
  // Input still needed, after kLookahead - 1 samples of silence that stand
  // for the time before the start.
  std::vector<float> history_;
  std::uint64_t dropped_ = 0;    // history samples already let go
  std::uint64_t start_ = 0;      // the next output sample's first tap, counted in history samples
  std::uint32_t phase_ = 0;      // its position past the input sample before it, in 1/phases
  std::uint64_t emitted_ = 0;    // output samples handed out since the start
  std::vector<float> output_;
};

}  // namespace parlavo::audio_toolkit
