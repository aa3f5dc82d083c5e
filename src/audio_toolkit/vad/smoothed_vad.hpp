#pragma once

#include <deque>
#include <memory>
#include <vector>

#include "audio_toolkit/vad/voice_activity_detector.hpp"

namespace parlavo::audio_toolkit {

// Turns per-frame answers into speech segments: speech begins after `onset`
// voiced frames in a row and is handed out together with up to `prefill`
// frames heard before it; it goes on for `hangover` frames after the last
// voiced one. A frame is handed out at most once and in order, also when
// speech begins again while frames of the previous segment are still in the
// prefill, and after an error of the inner detector (whose frame the caller
// keeps itself). Errors leave the counters as they were.
class SmoothedVad final : public VoiceActivityDetector {
 public:
  SmoothedVad(std::unique_ptr<VoiceActivityDetector> inner, unsigned prefill, unsigned hangover, unsigned onset);

  Result<VadFrame> push_frame(std::span<const float> frame) override;
  Result<bool> is_voice(std::span<const float> frame) override;
  void set_hangover(unsigned frames) override { hangover_ = frames; }
  void reset() override;

  bool in_speech() const { return in_speech_; }

 private:
  struct Entry {
    std::vector<float> samples;
    bool handed_out = false;
  };

  void remember(std::span<const float> frame);

  std::unique_ptr<VoiceActivityDetector> inner_;
  std::deque<Entry> ring_;
  std::vector<float> spare_;  // storage of the last frame that left the ring
  std::vector<float> onset_block_;
  unsigned prefill_;
  unsigned hangover_;
  unsigned onset_;
  unsigned hangover_left_ = 0;
  unsigned voiced_run_ = 0;
  bool in_speech_ = false;
};

}  // namespace parlavo::audio_toolkit
