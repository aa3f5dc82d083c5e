#pragma once

#include <filesystem>
#include <memory>

#include "audio_toolkit/vad/voice_activity_detector.hpp"

namespace parlavo::engine {
class Vad;
}

namespace parlavo::audio_toolkit {

// One step of a voice-activity model: a probability of speech per frame.
class VadModel {
 public:
  virtual ~VadModel() = default;
  virtual Result<float> compute(std::span<const float> frame) = 0;
  virtual void reset() = 0;
};

// The Silero model on ONNX Runtime as a VadModel.
std::unique_ptr<VadModel> silero_model(std::unique_ptr<engine::Vad> vad);

// Classifies single frames: speech when the model's probability is above the
// threshold.
class SileroVad final : public VoiceActivityDetector {
 public:
  static constexpr std::size_t kFrameSamples = 480;

  SileroVad(std::unique_ptr<VadModel> model, float threshold);
  ~SileroVad() override;

  Result<VadFrame> push_frame(std::span<const float> frame) override;
  Result<bool> is_voice(std::span<const float> frame) override;
  void set_hangover(unsigned) override {}
  void reset() override;

 private:
  std::unique_ptr<VadModel> model_;
  float threshold_;
};

// The detector stack the recording manager uses: the Silero model (16 kHz,
// threshold 0.3) inside SmoothedVad (prefill 15, hangover 15, onset 2). Fails
// with "Failed to create SileroVad: …".
Result<std::unique_ptr<VoiceActivityDetector>> build_default_detector(const std::filesystem::path& model_path);

}  // namespace parlavo::audio_toolkit
