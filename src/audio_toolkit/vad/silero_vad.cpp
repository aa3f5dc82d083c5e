/*
 * Decides frame by frame whether audio is speech by comparing a model's probability with a
 * threshold. An adapter puts the engine's detector behind the VadModel interface, so the
 * classifier depends on that interface alone. The default stack wraps the classifier in
 * SmoothedVad, which asks it through is_voice and does its own segmenting.
 */
#include "audio_toolkit/vad/silero_vad.hpp"

#include <fmt/format.h>

#include "audio_toolkit/vad/smoothed_vad.hpp"
#include "engine/vad/vad.hpp"

namespace parlavo::audio_toolkit {
namespace {

class SileroModel final : public VadModel {
 public:
  explicit SileroModel(std::unique_ptr<engine::Vad> vad) : vad_(std::move(vad)) {}
  Result<float> compute(std::span<const float> frame) override { return vad_->compute(frame); }
  void reset() override { vad_->reset(); }

 private:
  std::unique_ptr<engine::Vad> vad_;
};

}  // namespace

std::unique_ptr<VadModel> silero_model(std::unique_ptr<engine::Vad> vad) {
  return std::make_unique<SileroModel>(std::move(vad));
}

SileroVad::SileroVad(std::unique_ptr<VadModel> model, float threshold) : model_(std::move(model)), threshold_(threshold) {}

SileroVad::~SileroVad() = default;

Result<bool> SileroVad::is_voice(std::span<const float> frame) {
  if (frame.size() != kFrameSamples) return fail(fmt::format("expected {} samples, got {}", kFrameSamples, frame.size()));
  auto probability = model_->compute(frame);
  if (!probability) return fail("Silero VAD error: " + probability.error().message);
  // Strictly above: a probability equal to the threshold counts as noise.
  return *probability > threshold_;
}

Result<VadFrame> SileroVad::push_frame(std::span<const float> frame) {
  auto voiced = is_voice(frame);
  if (!voiced) return std::unexpected(voiced.error());
  return *voiced ? VadFrame::speech(frame) : VadFrame::noise();
}

void SileroVad::reset() { model_->reset(); }

Result<std::unique_ptr<VoiceActivityDetector>> build_default_detector(const std::filesystem::path& model_path) {
  auto vad = engine::Vad::create(model_path, 16000);
  if (!vad) return fail("Failed to create SileroVad: " + vad.error().message);
  auto silero = std::make_unique<SileroVad>(silero_model(std::move(*vad)), 0.3F);
  // With frames of 30 ms, 15 frames of prefill or hangover are 450 ms, and an onset of 2 needs 60
  // ms of voice in a row.
  return std::unique_ptr<VoiceActivityDetector>(std::make_unique<SmoothedVad>(std::move(silero), 15, 15, 2));
}

}  // namespace parlavo::audio_toolkit
