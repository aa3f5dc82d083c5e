#include <gtest/gtest.h>

#include "engine/transcribe/src/segmenter.hpp"

namespace parlavo::transcribe_engine {
namespace {

// Frame probabilities from a picture: '#' speech, '.' pause, '~' unsure.
std::vector<float> frames(std::string_view picture) {
  std::vector<float> out;
  for (char c : picture) out.push_back(c == '#' ? 0.9F : c == '.' ? 0.05F : 0.4F);
  return out;
}

TEST(Segmenter, PauseCutFindsTheMiddleOfTheLongestPause) {
  struct Case {
    std::string_view picture;
    std::size_t from, to;
    std::optional<std::size_t> cut;
  };
  for (const auto& c : std::vector<Case>{
           {"##..###....##", 0, 13, 9},       // longest run (frames 7-10), its middle
           {"##..###..##", 0, 11, 8},         // equal runs: the later one
           {"##..###....##", 0, 6, 3},        // only what lies in the window counts
           {"#####~~####", 0, 11, std::nullopt},  // unsure frames are no pause
           {"###....", 0, 7, 5},              // a pause running to the window's end
       }) {
    EXPECT_EQ(pause_cut(frames(c.picture), c.from, c.to), c.cut) << c.picture;
  }
}

TEST(Segmenter, LongAudioIsCutAtPausesAndHardOnlyWithoutOne) {
  const std::size_t f = kFrameSamples;
  // Limits of 4 and 8 frames keep the pictures short.
  struct Case {
    std::string_view picture;
    std::vector<SampleSpan> pieces;
  };
  for (const auto& c : std::vector<Case>{
           {"######", {{0, 6 * f}}},                                       // short enough: whole
           {"#####..#####", {{0, 6 * f}, {6 * f, 12 * f}}},                // cut inside the pause
           {"##.#######.###", {{0, 8 * f}, {8 * f, 14 * f}}},              // a pause before the minimum is not used
           {"############", {{0, 8 * f}, {8 * f, 12 * f}}},                // no pause: hard cut at the limit
       }) {
    EXPECT_EQ(plan_segments(frames(c.picture), c.picture.size() * f, 4 * f, 8 * f), c.pieces) << c.picture;
  }
  const auto speech = frames("....##....");
  EXPECT_TRUE(has_speech(speech, {3 * f, 5 * f}));
  EXPECT_FALSE(has_speech(speech, {6 * f, 10 * f}));
}

// A live stream holds 16 frames (0.5 s) before speech, dropping 18 of them
// whenever 34 frames without speech have come in.
TEST(Segmenter, LeadInKeptBeforeSpeechIsTheLiveStreamsOne) {
  const auto quiet_then_speech = [](std::size_t quiet, char before = '.') {
    return frames(std::string(quiet, before) + "####");
  };
  struct Case {
    std::vector<float> probabilities;
    std::size_t start_frames;
  };
  for (const auto& c : std::vector<Case>{
           {quiet_then_speech(0), 0},
           {quiet_then_speech(33), 0},         // under 34 frames: all of it
           {quiet_then_speech(34), 18},
           {quiet_then_speech(51), 18},        // 33 left after the first drop
           {quiet_then_speech(52), 36},
           {quiet_then_speech(40, '~'), 18},   // unsure frames are no speech
           {frames(std::string(60, '.')), 0},  // no speech at all: all of it
       }) {
    EXPECT_EQ(lead_in_start(c.probabilities), c.start_frames * kFrameSamples) << c.probabilities.size();
  }
}

}  // namespace
}  // namespace parlavo::transcribe_engine
