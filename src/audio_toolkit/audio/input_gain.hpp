#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace parlavo::audio_toolkit {

// Levels recorded 16 kHz frames so speech sits near -26 dBFS: tracks the
// noise floor, decides per frame whether speech is present, moves a gain
// within -12…+18 dB at a limited rate, applies it as a ramp across the frame
// and softly limits peaks above -1 dBFS.
class InputGain {
 public:
  InputGain() { levelled_.reserve(480); }

  void reset();
  // The levelled copy of `frame`; valid until the next call.
  std::span<const float> level_frame(std::span<const float> frame);
  // The one summary line of a recording.
  std::string summary() const;
  void log_summary() const;

  float gain_db() const { return gain_db_; }
  std::uint64_t speech_frames() const { return speech_frames_; }

 private:
  std::vector<float> levelled_;
  std::optional<float> noise_floor_;
  std::optional<float> speech_power_;
  double speech_energy_ = 0.0;
  std::uint64_t speech_samples_ = 0;
  std::uint64_t speech_frames_ = 0;
  float gain_db_ = 0.0F;
  float previous_linear_ = 1.0F;
  float hangover_ = 0.0F;
  float speech_time_ = 0.0F;
};

}  // namespace parlavo::audio_toolkit
