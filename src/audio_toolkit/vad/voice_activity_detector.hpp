#pragma once

#include <memory>
#include <mutex>
#include <span>

#include "runtime/error.hpp"

namespace parlavo::audio_toolkit {

// The answer for one frame: speech with the samples to keep (valid until the
// next call on the same detector), or noise.
struct VadFrame {
  enum class Kind { Speech, Noise };
  Kind kind = Kind::Noise;
  std::span<const float> samples;

  bool is_speech() const { return kind == Kind::Speech; }
  static VadFrame speech(std::span<const float> samples) { return {Kind::Speech, samples}; }
  static VadFrame noise() { return {Kind::Noise, {}}; }
};

// Decides frame by frame (480 samples of 16 kHz audio) what holds speech.
// A frame that push_frame fails on counts as speech: the caller keeps it.
class VoiceActivityDetector {
 public:
  virtual ~VoiceActivityDetector() = default;
  virtual Result<VadFrame> push_frame(std::span<const float> frame) = 0;
  virtual Result<bool> is_voice(std::span<const float> frame) = 0;
  virtual void set_hangover(unsigned frames) = 0;
  virtual void reset() = 0;
};

// A detector shared by the recorder's owner and its capture loops; every call
// is made under the mutex.
struct SharedDetector {
  explicit SharedDetector(std::unique_ptr<VoiceActivityDetector> inner) : detector(std::move(inner)) {}
  std::mutex mutex;
  std::unique_ptr<VoiceActivityDetector> detector;
};

}  // namespace parlavo::audio_toolkit
