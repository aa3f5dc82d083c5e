#pragma once

#include <array>
#include <chrono>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "audio_toolkit/audio/messages.hpp"
#include "audio_toolkit/audio/real_fft.hpp"

namespace parlavo::audio_toolkit {

inline constexpr std::size_t kLevelBands = 16;

// The level meter: 16 band levels in [0, 1] between 400 and 4000 Hz, one set
// per analysis window of about 30 ms of device audio.
class AudioVisualizer {
 public:
  explicit AudioVisualizer(std::uint32_t device_rate);

  // The levels, when this block completes an analysis window.
  std::optional<std::vector<float>> feed(std::span<const float> block);
  void clear_pending() { buffer_.clear(); }

  std::size_t fft_size() const { return n_; }
  const std::vector<std::pair<std::size_t, std::size_t>>& bands() const { return bands_; }

  // The power of two from 256 to 2048 nearest to 30 ms at `rate`.
  static std::size_t fft_size_for(std::uint32_t rate);

 private:
  std::size_t n_;
  std::vector<float> window_;
  std::vector<std::pair<std::size_t, std::size_t>> bands_;
  RealFft fft_;
  std::vector<float> analysed_;
  std::vector<std::complex<float>> spectrum_;
  std::vector<float> buffer_;
};

enum class SilenceState { NoChange, Dead, Alive };

// Notices, during a recording, a microphone that delivers nothing but exact
// zeros, and reports the change to the signal callback and the log.
class SilenceWatchdog {
 public:
  static constexpr float kThreshold = 1e-12F;
  static constexpr std::chrono::milliseconds kDeadAfter{2500};

  SilenceWatchdog(std::uint32_t device_rate, std::shared_ptr<const SignalCallback> callback)
      : rate_(device_rate), callback_(std::move(callback)) {}

  void observe(std::span<const float> block);
  // Reports the microphone alive if it was reported dead.
  void revive();
  void clear();

  bool dead_reported() const { return dead_reported_; }

 private:
  void report(SilenceState state) const;

  std::uint32_t rate_;
  std::shared_ptr<const SignalCallback> callback_;
  std::uint64_t silent_samples_ = 0;  // consecutive all-zero samples
  bool dead_reported_ = false;
};

}  // namespace parlavo::audio_toolkit
