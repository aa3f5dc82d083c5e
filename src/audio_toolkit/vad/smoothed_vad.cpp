#include "audio_toolkit/vad/smoothed_vad.hpp"

namespace parlavo::audio_toolkit {

SmoothedVad::SmoothedVad(std::unique_ptr<VoiceActivityDetector> inner, unsigned prefill, unsigned hangover,
                         unsigned onset)
    : inner_(std::move(inner)), prefill_(prefill), hangover_(hangover), onset_(onset) {
  onset_block_.reserve(static_cast<std::size_t>(prefill + 1) * 480);
}

void SmoothedVad::remember(std::span<const float> frame) {
  Entry entry{std::move(spare_), false};
  entry.samples.assign(frame.begin(), frame.end());
  ring_.push_back(std::move(entry));
  while (ring_.size() > prefill_ + 1) {
    spare_ = std::move(ring_.front().samples);
    ring_.pop_front();
  }
}

Result<VadFrame> SmoothedVad::push_frame(std::span<const float> frame) {
  remember(frame);
  auto voiced = inner_->is_voice(frame);
  if (!voiced) {
    // The caller keeps the frame the detector failed on: nothing the ring
    // holds up to it may be handed out after it (it is out already, or it
    // would come out of order).
    for (auto& entry : ring_) entry.handed_out = true;
    return std::unexpected(voiced.error());
  }
  Entry& current = ring_.back();

  if (in_speech_) {
    if (*voiced) {
      hangover_left_ = hangover_;
    } else if (hangover_left_ > 0) {
      --hangover_left_;
    } else {
      in_speech_ = false;
      return VadFrame::noise();
    }
    current.handed_out = true;
    return VadFrame::speech(current.samples);
  }

  if (!*voiced) {
    voiced_run_ = 0;
    return VadFrame::noise();
  }
  if (++voiced_run_ < onset_) return VadFrame::noise();
  in_speech_ = true;
  hangover_left_ = hangover_;
  voiced_run_ = 0;
  onset_block_.clear();
  for (auto& entry : ring_) {
    // Frames already handed out during the previous segment's hangover stay
    // out, or the recording would hold them twice.
    if (entry.handed_out) continue;
    onset_block_.insert(onset_block_.end(), entry.samples.begin(), entry.samples.end());
    entry.handed_out = true;
  }
  return VadFrame::speech(onset_block_);
}

Result<bool> SmoothedVad::is_voice(std::span<const float> frame) {
  auto answer = push_frame(frame);
  if (!answer) return std::unexpected(answer.error());
  return answer->is_speech();
}

void SmoothedVad::reset() {
  inner_->reset();
  ring_.clear();
  onset_block_.clear();
  hangover_left_ = 0;
  voiced_run_ = 0;
  in_speech_ = false;
}

}  // namespace parlavo::audio_toolkit
