/*
 * Runs the voice-activity model over a WAV file and prints how many frames it took and how many it
 * judged to be speech. The command's callback hands the path to vad_smoke, which loads the model,
 * reads all samples into memory and feeds them in order, frame by frame. A failure goes to stderr
 * and comes back as a non-zero code, which the callback throws for CLI11.
 */
#include <sndfile.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "commands.hpp"
#include "sndfile_handle.hpp"
#include "engine/vad/vad.hpp"
#include "runtime/resources.hpp"

namespace parlavo::devtool {
namespace {

Result<std::vector<float>> read_mono_16k(const std::string& path) {
  SF_INFO info{};
  SndFileHandle file(sf_open(path.c_str(), SFM_READ, &info));
  // With no handle to ask, libsndfile reports the error of the last failed open.
  if (!file) return fail(path + ": " + sf_strerror(nullptr));
  // There is no resampling or mixing down, so other formats are refused; with one channel, frames
  // and samples are the same count.
  if (info.samplerate != 16000 || info.channels != 1)
    return fail(path + ": expected 16 kHz mono, found " + std::to_string(info.samplerate) + " Hz with " +
                std::to_string(info.channels) + " channels");
  std::vector<float> samples(static_cast<std::size_t>(info.frames));
  sf_readf_float(file.get(), samples.data(), info.frames);
  return samples;
}

int vad_smoke(const std::string& wav_path) {
  auto model_path = resolve_resource("models/silero_vad_v4.onnx");
  if (!model_path) {
    std::fprintf(stderr, "vad-smoke: models/silero_vad_v4.onnx not found; run scripts/setup\n");
    return 1;
  }
  auto model = engine::Vad::create(*model_path, 16000);
  auto samples = read_mono_16k(wav_path);
  // Both were attempted by now; if both failed, the model's error is the one shown.
  if (!model || !samples) {
    std::fprintf(stderr, "vad-smoke: %s\n", (!model ? model.error() : samples.error()).message.c_str());
    return 1;
  }
  std::size_t frames = 0;
  std::size_t speech = 0;
  constexpr std::size_t kFrame = 512;
  // A tail shorter than a frame is left out: 16000 samples give 31 frames, and the last 128 are
  // not used.
  for (std::size_t at = 0; at + kFrame <= samples->size(); at += kFrame, ++frames) {
    auto probability = (*model)->compute(std::span<const float>(samples->data() + at, kFrame));
    if (!probability) {
      std::fprintf(stderr, "vad-smoke: %s\n", probability.error().message.c_str());
      return 1;
    }
    if (*probability > 0.5F) ++speech;
  }
  std::printf("frames=%zu speech=%zu\n", frames, speech);
  return 0;
}

}  // namespace

void register_vad_commands(CLI::App& app) {
  auto* cmd = app.add_subcommand("vad-smoke", "Run the voice-activity model over a 16 kHz mono WAV");
  auto path = std::make_shared<std::string>();
  cmd->add_option("file", *path, "16 kHz mono WAV file")->required()->check(CLI::ExistingFile);
  cmd->callback([path] {
    if (int rc = vad_smoke(*path); rc != 0) throw CLI::RuntimeError(rc);
  });
}

}  // namespace parlavo::devtool
