#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio_toolkit/audio/fft_resampler.hpp"

namespace parlavo::audio_toolkit {

inline constexpr std::uint32_t kTargetRate = 16000;
inline constexpr std::size_t kFrameSamples = 480;  // 30 ms at 16 kHz
inline constexpr std::size_t kResamplerBlock = 1024;

using FrameHandler = std::function<void(std::span<const float>)>;

// Cuts 16 kHz samples into frames of 480.
class FrameAccumulator {
 public:
  FrameAccumulator() { frame_.reserve(kFrameSamples); }
  void push(std::span<const float> samples, const FrameHandler& handler);
  // Completes a partial frame with zeros and hands it over.
  void finish(const FrameHandler& handler);
  void clear() { frame_.clear(); }
  std::size_t partial() const { return frame_.size(); }

 private:
  std::vector<float> frame_;
};

struct ResamplerError {
  std::string message() const { return "the device sample rate cannot be resampled to 16 kHz"; }
};

// Device-rate blocks of any length to 16 kHz frames of 480 samples, converted
// in fixed input blocks of 1024 samples.
class Resampler {
 public:
  static std::expected<Resampler, ResamplerError> create(std::uint32_t device_rate);

  void push(std::span<const float> block, const FrameHandler& handler);
  // Completes and converts the pending input, flushes the converter, and
  // hands over the last partial frame completed with zeros.
  void finish(const FrameHandler& handler);
  void reset();

 private:
  explicit Resampler(std::optional<FftResampler> converter);
  void convert(const FrameHandler& handler);

  std::optional<FftResampler> converter_;
  std::vector<float> pending_;
  FrameAccumulator frames_;
};

}  // namespace parlavo::audio_toolkit
