/*
 * Runs the real Silero network on a known speech recording and pins down its numbers. The engine
 * tests feed 480-sample frames straight to the model, which carries recurrent state from one call
 * to the next, so each result depends on the frames since the last reset. The last test puts the
 * same model behind the thresholding detector and checks only the voiced or unvoiced answers.
 * Except for the missing-file test, they need both the model resource and the recording on disk.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>

#include "audio_toolkit/vad/silero_vad.hpp"
#include "engine/vad/vad.hpp"
#include "runtime/resources.hpp"

namespace parlavo::audio_toolkit {
namespace {

// 30 ms at 16 kHz; slices below are cut at multiples of this.
constexpr std::size_t kSileroFrame = 480;

// Turns a failed lookup into an empty path, so a test can check for it with empty().
std::filesystem::path model_path() {
  auto path = resolve_resource("models/silero_vad_v4.onnx");
  return path ? *path : std::filesystem::path();
}

// A human recording of 16 kHz 16-bit mono speech shipped by Debian.
std::vector<float> speech_recording() {
  // If the recording is missing, no read succeeds and the result is empty; the callers' checks on
  // size or voiced count then fail instead of the slices reading out of bounds.
  std::ifstream in("/usr/share/pocketsphinx/test/data/goforward.raw", std::ios::binary);
  std::vector<float> samples;
  std::int16_t s = 0;
  while (in.read(reinterpret_cast<char*>(&s), sizeof s)) samples.push_back(static_cast<float>(s) / 32768.0F);
  return samples;
}

// The model's speech probability for each 480-sample frame of that recording,
// from a fresh state, as the runtime's CPU kernels compute them on x86-64.
constexpr std::array<float, 92> kRecordingProbabilities{
    0.0012204051F, 0.00053408742F, 0.000815540552F, 0.000551939011F, 0.000426381826F, 0.00036457181F,
    0.000274538994F, 0.00194960833F, 0.00205215812F, 0.00296938419F, 0.00103586912F, 0.000709593296F,
    0.00086966157F, 0.000657528639F, 0.000679045916F, 0.000478684902F, 0.00395187736F, 0.224707276F,
    0.598863065F, 0.745832145F, 0.76333648F, 0.864368081F, 0.984290957F, 0.991297781F,
    0.9897542F, 0.981859922F, 0.995727897F, 0.996317148F, 0.996250868F, 0.995586872F,
    0.995225072F, 0.992124319F, 0.982167125F, 0.983391106F, 0.982980251F, 0.981622517F,
    0.975823283F, 0.943433285F, 0.61950469F, 0.780103981F, 0.243909389F, 0.511200547F,
    0.838558614F, 0.668483973F, 0.990310192F, 0.997664809F, 0.998047948F, 0.997190595F,
    0.996312857F, 0.996216536F, 0.995858073F, 0.995319843F, 0.99418807F, 0.99673152F,
    0.997361779F, 0.997462034F, 0.997173905F, 0.997502565F, 0.99689889F, 0.992334127F,
    0.977918744F, 0.922533154F, 0.883794785F, 0.958319902F, 0.993283689F, 0.99679172F,
    0.997415304F, 0.997108042F, 0.995910823F, 0.982136846F, 0.670807004F, 0.350458026F,
    0.0322121978F, 0.00527477264F, 0.0020147264F, 0.00281301141F, 0.00227198005F, 0.00131893158F,
    0.000971436501F, 0.000704348087F, 0.00060108304F, 0.00070309639F, 0.000651180744F, 0.000598371029F,
    0.000397980213F, 0.000243037939F, 0.000259906054F, 0.000304609537F, 0.000221580267F, 0.000187575817F,
    0.000431537628F, 0.000249058008F};

// Each layer puts its own prefix before the cause, so the path from the innermost check must
// survive two wrappings.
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
  // Guards the raw pointer slices below; the furthest one, frame 20, ends at sample 10080, well
  // inside the 19200 required here.
  ASSERT_GT(speech.size(), 40 * kSileroFrame);
  std::span<const float> first(speech.data() + 20 * kSileroFrame, kSileroFrame);
  auto p1 = (*vad)->compute(first);
  ASSERT_TRUE(p1) << p1.error().message;
  // Five other frames move the state away from zero, so the comparison below would fail if reset
  // left any of it that affects the result.
  for (int i = 0; i < 5; ++i)
    (void)(*vad)->compute(std::span<const float>(speech.data() + i * kSileroFrame, kSileroFrame));
  (*vad)->reset();
  EXPECT_TRUE(std::ranges::all_of((*vad)->h(), [](float v) { return v == 0.0F; }));
  auto p2 = (*vad)->compute(first);
  ASSERT_TRUE(p2);
  // Exact equality is intended: the same frame from the same cleared state runs through the same
  // computation.
  EXPECT_EQ(*p1, *p2);
}

// Every step must carry the state the model produced in the step before,
// also across a reset that comes after an odd number of steps.
TEST(SileroModel, GivesTheRecordedProbabilitiesFrameByFrame) {
  auto vad = engine::Vad::create(model_path(), 16000);
  ASSERT_TRUE(vad) << vad.error().message;
  const auto speech = speech_recording();
  // Integer division drops a partial last frame, so the table needs one entry per whole frame.
  ASSERT_EQ(speech.size() / kSileroFrame, kRecordingProbabilities.size());
  auto frame = [&](std::size_t i) { return std::span<const float>(speech.data() + i * kSileroFrame, kSileroFrame); };
  // Seven steps on frames 40 to 46 leave a state shaped by speech; the odd count matters if the
  // state alternates between two buffers.
  for (std::size_t i = 0; i < 7; ++i) ASSERT_TRUE((*vad)->compute(frame(40 + i)));
  (*vad)->reset();
  for (std::size_t i = 0; i < kRecordingProbabilities.size(); ++i) {
    auto probability = (*vad)->compute(frame(i));
    ASSERT_TRUE(probability) << probability.error().message;
    // An early error in the state would carry into later frames, so the first frame number
    // reported is the one to look at.
    EXPECT_NEAR(*probability, kRecordingProbabilities[i], 1e-6) << "frame " << i;
  }
}

TEST(SileroModel, TellsSpeechFromSilence) {
  auto vad = engine::Vad::create(model_path(), 16000);
  ASSERT_TRUE(vad) << vad.error().message;
  SileroVad detector(silero_model(std::move(*vad)), 0.3F);
  const std::vector<float> silence(kSileroFrame, 0.0F);
  // An error result does not equal false either, so a failing model cannot pass as silence.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(detector.is_voice(silence), false);
  detector.reset();
  auto speech = speech_recording();
  int voiced = 0;
  // Stops before a partial last frame, which the detector would refuse for its length. An error
  // counts as unvoiced here.
  for (std::size_t at = 0; at + kSileroFrame <= speech.size(); at += kSileroFrame)
    if (detector.is_voice(std::span<const float>(speech.data() + at, kSileroFrame)).value_or(false)) ++voiced;
  // At threshold 0.3 the table above gives 53 voiced frames (18 to 71 without 40), so 20 leaves a
  // wide margin.
  EXPECT_GT(voiced, 20) << "the recording holds a few seconds of speech";
}

}  // namespace
}  // namespace parlavo::audio_toolkit
