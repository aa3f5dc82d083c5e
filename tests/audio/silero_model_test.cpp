#include <gtest/gtest.h>

#include <algorithm>

#include <fstream>

#include "audio_toolkit/vad/silero_vad.hpp"
#include "engine/vad/vad.hpp"
#include "runtime/resources.hpp"

namespace parlavo::audio_toolkit {
namespace {

constexpr std::size_t kFrame = 480;

std::filesystem::path model_path() {
  auto path = resolve_resource("models/silero_vad_v4.onnx");
  return path ? *path : std::filesystem::path();
}

// A human recording of 16 kHz 16-bit mono speech shipped by Debian.
std::vector<float> speech_recording() {
  std::ifstream in("/usr/share/pocketsphinx/test/data/goforward.raw", std::ios::binary);
  std::vector<float> samples;
  std::int16_t s = 0;
  while (in.read(reinterpret_cast<char*>(&s), sizeof s)) samples.push_back(static_cast<float>(s) / 32768.0F);
  return samples;
}

TEST(SileroModel, MissingFileNamesThePathInsideTheNestedErrors) {
  auto detector = build_default_detector("/nonexistent/silero.onnx");
  ASSERT_FALSE(detector);
  EXPECT_EQ(detector.error().message,
            "Failed to create SileroVad: Failed to create VAD: File at `/nonexistent/silero.onnx` does not exist");
}

TEST(SileroModel, ResetClearsTheRecurrentState) {
  ASSERT_FALSE(model_path().empty()) << "run scripts/setup for the model";
  auto vad = engine::Vad::create(model_path(), 16000);
  ASSERT_TRUE(vad) << vad.error().message;
  auto speech = speech_recording();
  ASSERT_GT(speech.size(), 40 * kFrame);
  std::span<const float> first(speech.data() + 20 * kFrame, kFrame);
  auto p1 = (*vad)->compute(first);
  ASSERT_TRUE(p1) << p1.error().message;
  for (int i = 0; i < 5; ++i) (void)(*vad)->compute(std::span<const float>(speech.data() + i * kFrame, kFrame));
  (*vad)->reset();
  EXPECT_TRUE(std::ranges::all_of((*vad)->h(), [](float v) { return v == 0.0F; }));
  auto p2 = (*vad)->compute(first);
  ASSERT_TRUE(p2);
  EXPECT_EQ(*p1, *p2);
}

TEST(SileroModel, TellsSpeechFromSilence) {
  auto vad = engine::Vad::create(model_path(), 16000);
  ASSERT_TRUE(vad) << vad.error().message;
  SileroVad detector(silero_model(std::move(*vad)), 0.3F);
  const std::vector<float> silence(kFrame, 0.0F);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(detector.is_voice(silence), false);
  detector.reset();
  auto speech = speech_recording();
  int voiced = 0;
  for (std::size_t at = 0; at + kFrame <= speech.size(); at += kFrame)
    if (detector.is_voice(std::span<const float>(speech.data() + at, kFrame)).value_or(false)) ++voiced;
  EXPECT_GT(voiced, 20) << "the recording holds a few seconds of speech";
}

}  // namespace
}  // namespace parlavo::audio_toolkit
