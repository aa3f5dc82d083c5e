#pragma once

#include <deque>
#include <span>
#include <string>
#include <vector>

#include "audio_toolkit/vad/silero_vad.hpp"
#include "audio_toolkit/vad/voice_activity_detector.hpp"

namespace parlavo::audio_test {

// A frame classifier that answers from a script: voiced when a frame's first
// sample is at least `voiced_from`, or by an explicit queue of answers.
class ScriptedDetector final : public audio_toolkit::VoiceActivityDetector {
 public:
  struct Record {
    std::vector<unsigned> hangovers;
    int resets = 0;
    int frames = 0;
  };

  explicit ScriptedDetector(std::shared_ptr<Record> record = std::make_shared<Record>(), float voiced_from = 0.5F)
      : record_(std::move(record)), voiced_from_(voiced_from) {}

  std::deque<Result<bool>> answers;  // consumed first, when present

  Result<audio_toolkit::VadFrame> push_frame(std::span<const float> frame) override {
    auto voiced = is_voice(frame);
    if (!voiced) return std::unexpected(voiced.error());
    return *voiced ? audio_toolkit::VadFrame::speech(frame) : audio_toolkit::VadFrame::noise();
  }
  Result<bool> is_voice(std::span<const float> frame) override {
    ++record_->frames;
    if (!answers.empty()) {
      auto answer = answers.front();
      answers.pop_front();
      return answer;
    }
    return !frame.empty() && frame[0] >= voiced_from_;
  }
  void set_hangover(unsigned frames) override { record_->hangovers.push_back(frames); }
  void reset() override { ++record_->resets; }

 private:
  std::shared_ptr<Record> record_;
  float voiced_from_;
};

// A model that returns scripted probabilities.
class ScriptedModel final : public audio_toolkit::VadModel {
 public:
  std::deque<Result<float>> probabilities;
  int runs = 0;
  int resets = 0;

  Result<float> compute(std::span<const float>) override {
    ++runs;
    auto next = probabilities.empty() ? Result<float>(0.0F) : probabilities.front();
    if (!probabilities.empty()) probabilities.pop_front();
    return next;
  }
  void reset() override { ++resets; }
};

}  // namespace parlavo::audio_test
