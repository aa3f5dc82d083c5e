/*
 * Drives the smoothing and threshold layers of voice detection with scripted answers, so no model
 * is needed. For the smoother, numbered frames go in and the sample values that come out show
 * which frames were held back, released at an onset or passed on during the hangover. For the
 * threshold layer, a scripted model supplies probabilities and counts its runs and resets. Test
 * objects are owned by the layer under test, and the tests keep a raw pointer to steer or inspect
 * them.
 */
#include <gtest/gtest.h>

#include <set>

#include "audio_toolkit/vad/silero_vad.hpp"
#include "audio_toolkit/vad/smoothed_vad.hpp"
#include "scripted_detector.hpp"

namespace parlavo::audio_toolkit {
namespace {

using audio_test::ScriptedDetector;
using audio_test::ScriptedModel;

constexpr std::size_t kVadFrame = 480;

// Frames carry their number in every sample (voiced ones offset by 1000) so
// the answers show which frames they hold.
std::vector<float> frame(int number, bool voiced) {
  // Frame 3 holds 3.0 when unvoiced and 1003.0 when voiced. Numbers must stay below 1000, or an
  // unvoiced frame would reach the detector's threshold of 1000.
  return std::vector<float>(kVadFrame, static_cast<float>(number) + (voiced ? 1000.0F : 0.0F));
}

// A smoother with 15 frames of prefill, 15 of hangover and an onset after 2 voiced frames in a
// row, fed from short text patterns.
struct Smoother {
  Smoother() : vad(std::make_unique<ScriptedDetector>(std::make_shared<ScriptedDetector::Record>(), 1000.0F), 15, 15, 2) {}
  SmoothedVad vad;
  // Runs on across push calls and resets, so a frame number is used once per test and a repeat in
  // the output means a repeated frame.
  int next = 0;

  // Pushes a pattern ('v' voiced, '.' unvoiced); returns each answer's sample count
  // (0 = Noise) and collects every handed-out frame number.
  std::vector<std::size_t> push(std::string_view pattern, std::vector<int>* handed = nullptr) {
    std::vector<std::size_t> answers;
    for (char c : pattern) {
      auto answer = vad.push_frame(frame(next++, c == 'v'));
      EXPECT_TRUE(answer.has_value());
      answers.push_back(answer->is_speech() ? answer->samples.size() : 0);
      // Reads the first sample of each 480-sample frame in the answer; the modulo takes off the
      // voiced offset, so 1017 becomes 17.
      if (handed && answer->is_speech())
        for (std::size_t i = 0; i < answer->samples.size(); i += kVadFrame)
          handed->push_back(static_cast<int>(answer->samples[i]) % 1000);
    }
    return answers;
  }
};

TEST(SmoothedVad, AnUnvoicedFrameClearsTheVoicedRun) {
  Smoother s;
  // The gap sets the run back to zero, so the third frame is the first of a new run and one short
  // of an onset.
  EXPECT_EQ(s.push("v.v"), (std::vector<std::size_t>{0, 0, 0}));
}

TEST(SmoothedVad, OnsetRightAfterResetCarriesTwoFrames) {
  Smoother s;
  s.push("....");
  s.vad.reset();
  // The four silent frames before the reset are forgotten; the onset holds just the two new ones,
  // 2 * 480 = 960.
  EXPECT_EQ(s.push("vv"), (std::vector<std::size_t>{0, 960}));
}

TEST(SmoothedVad, OnsetAfterLongSilenceCarriesSixteenFrames) {
  Smoother s;
  // Fourteen silent frames and the first voiced one fill the 15-frame prefill; the onset frame
  // makes 16, and 16 * 480 = 7680.
  s.push(std::string(14, '.'));
  EXPECT_EQ(s.push("vv"), (std::vector<std::size_t>{0, 7680}));
}

TEST(SmoothedVad, HangoverKeepsSpeechForItsFramesThenEnds) {
  for (unsigned hangover : {15U, 55U}) {
    Smoother s;
    s.vad.set_hangover(hangover);
    s.push("vv");
    // One frame more than the hangover: the last one finds it used up and ends the speech.
    auto tail = s.push(std::string(hangover + 1, '.'));
    for (unsigned i = 0; i < hangover; ++i) EXPECT_EQ(tail[i], kVadFrame) << "hangover frame " << i;
    EXPECT_EQ(tail.back(), 0U);
    EXPECT_FALSE(s.vad.in_speech());
  }
}

TEST(SmoothedVad, NewHangoverAppliesAtTheNextRefill) {
  Smoother s;
  s.push("vv..");  // in speech, 13 of 15 hangover frames left
  s.vad.set_hangover(2);
  auto tail = s.push(std::string(14, '.'));
  // The 13 frames left from the old hangover still run out in full (indices 0 to 12); the new
  // value does not cut them short.
  EXPECT_EQ(tail[12], kVadFrame);
  EXPECT_EQ(tail[13], 0U);
  s.push("vv");  // new onset refills with 2
  EXPECT_EQ(s.push("..."), (std::vector<std::size_t>{kVadFrame, kVadFrame, 0}));
}

// Prefill must not reach back into frames already released. The onset at frame 17 could hold 16
// frames, from 2 on, but 0 to 12 are out already, so it hands over 13 to 17.
TEST(SmoothedVad, SpeechRestartingInsideThePrefillHandsOutNoFrameTwice) {
  Smoother s;
  std::vector<int> handed;
  s.vad.set_hangover(3);
  s.push("........vv", &handed);  // onset with frames 0..9
  s.push("....", &handed);        // 3 hangover frames, then the end
  s.push("..vv", &handed);        // restarts while the ring still holds the segment
  std::set<int> unique(handed.begin(), handed.end());
  EXPECT_EQ(unique.size(), handed.size()) << "a frame was handed out twice";
  // Everything from the first frame to the last voiced one is there, in order.
  std::vector<int> expected;
  for (int i = 0; i <= 17; ++i) expected.push_back(i);
  EXPECT_EQ(handed, expected);
}

TEST(SmoothedVad, InnerErrorsPassThroughWithoutChangingState) {
  auto inner = std::make_unique<ScriptedDetector>(std::make_shared<ScriptedDetector::Record>(), 1000.0F);
  // The smoother takes ownership below, but the object stays where it is, so this pointer is good
  // for as long as `vad` lives.
  auto* script = inner.get();
  SmoothedVad vad(std::move(inner), 15, 15, 2);
  ASSERT_EQ(vad.push_frame(frame(0, true))->kind, VadFrame::Kind::Noise);
  // The queued error is used before the threshold rule, so it hits frame 1 alone.
  script->answers.push_back(fail("model broke"));
  auto failed = vad.push_frame(frame(1, true));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "model broke");
  // Frame 0 counted one voiced frame and the error neither added to nor cleared that, so frame 2
  // completes the run of two.
  auto onset = vad.push_frame(frame(2, true));
  ASSERT_TRUE(onset && onset->is_speech()) << "the voiced run survived the error";
  EXPECT_EQ(onset->samples.size(), kVadFrame)
      << "the failed frame is the caller's, and what came before it cannot follow it";
  EXPECT_EQ(onset->samples[0], 1002.0F);
}

TEST(SileroVad, RefusesFramesOfTheWrongLengthWithoutRunningTheModel) {
  auto model = std::make_unique<ScriptedModel>();
  auto* script = model.get();
  SileroVad vad(std::move(model), 0.3F);
  std::vector<float> short_frame(479, 0.0F);
  auto answer = vad.push_frame(short_frame);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, "expected 480 samples, got 479");
  // The length is checked before the model runs, so a bad frame cannot disturb its recurrent
  // state.
  EXPECT_EQ(script->runs, 0);
}

TEST(SileroVad, SpeechIsAProbabilityAboveTheThreshold) {
  auto model = std::make_unique<ScriptedModel>();
  auto* script = model.get();
  // The first value equals the threshold and must count as unvoiced, the second lies just above
  // it, and the third is an error.
  script->probabilities = {0.3F, 0.30001F, fail("bad tensor")};
  SileroVad vad(std::move(model), 0.3F);
  const std::vector<float> f(kVadFrame, 0.0F);
  EXPECT_EQ(vad.is_voice(f), false);
  EXPECT_EQ(vad.is_voice(f), true);
  auto broken = vad.push_frame(f);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message, "Silero VAD error: bad tensor");
  vad.reset();
  // Resetting the detector must reach the model, where the recurrent state lives.
  EXPECT_EQ(script->resets, 1);
}

}  // namespace
}  // namespace parlavo::audio_toolkit
