#pragma once

// Cutting audio into pieces the recogniser takes in one go, at pauses the
// voice detector finds: a cut never falls inside a word where a pause
// exists, and falls at the length limit only where none does.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "engine/transcribe/src/failure.hpp"

namespace parlavo::engine {
class Vad;
}

namespace parlavo::transcribe_engine {

inline constexpr std::size_t kSampleRate = 16000;
// Whole milliseconds of `samples` at that rate.
inline std::int64_t ms_of(std::size_t samples) { return static_cast<std::int64_t>(samples * 1000 / kSampleRate); }
// The voice detector judges 30 ms frames.
inline constexpr std::size_t kFrameSamples = 480;
// A frame is speech from this probability on, and a pause below the second.
inline constexpr float kSpeechProbability = 0.5F;
inline constexpr float kPauseProbability = 0.3F;

// The longest piece decoded in one go, and the shortest piece a long
// recording is cut into (cuts are looked for between the two).
inline constexpr std::size_t kMaxSegmentSamples = 15 * kSampleRate;
inline constexpr std::size_t kMinSegmentSamples = 8 * kSampleRate;

struct SampleSpan {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool operator==(const SampleSpan&) const = default;
};

// The frame boundary in the middle of the longest run of pause frames among
// frames [from, to), the latest of equally long runs; nullopt without a
// pause frame there.
std::optional<std::size_t> pause_cut(std::span<const float> frame_probabilities, std::size_t from, std::size_t to);

// Cuts `n_samples` of audio into consecutive pieces of at most `max`
// samples: each piece ends at the best pause between `min` and `max` after
// its start, or at `max` where there is no pause. `frame_probabilities`
// holds one speech probability per frame (missing frames count as speech).
std::vector<SampleSpan> plan_segments(std::span<const float> frame_probabilities, std::size_t n_samples,
                                      std::size_t min = kMinSegmentSamples, std::size_t max = kMaxSegmentSamples);

// A recording too long to decode in one go is judged in steps of this many
// frames (90 ms): on a recording of minutes, judging every 30 ms frame cost
// a sixth of the light tier's decoding, where the shorter recordings a
// dictation makes are judged only up to their first speech, so the cost
// per second grew with the length. A cut found 90 ms apart still lies in
// the same pause.
inline constexpr std::size_t kLongAudioStepFrames = 3;

// Speech is over once this many pause frames follow it: audio whose speech
// is over is decoded to that point, then with the closing quiet after it.
inline constexpr std::size_t kSettlePauseFrames = 3;

struct ClosingCut {
  std::size_t end = 0;  // samples to decode
  bool over = false;    // the speech is over there
};
// Where `n_samples` of audio are cut for decoding: `kSettlePauseFrames`
// frames after its last frame that is no pause, when at least that many
// pause frames end the audio's judged frames (counted from its start);
// else all of it. Audio of pause frames alone is left whole.
ClosingCut closing_cut(std::span<const float> frame_probabilities, std::size_t n_samples);

// Before any speech, a live stream's open piece keeps only this much audio
// (dropping the older half once twice as much has come in): given a second
// or more of quiet before the words, the recogniser tends to stop at once
// with no text.
inline constexpr std::size_t kLeadSamples = kSampleRate / 2;
// The sample where a recording's speech is decoded from, by the same rule:
// what a live stream fed the recording would still hold at its first speech
// frame. 0 where no frame is speech.
std::size_t lead_in_start(std::span<const float> frame_probabilities);

// Whether any frame of samples [begin, end) holds speech.
bool has_speech(std::span<const float> frame_probabilities, SampleSpan span);

// The voice detector over a stream of samples: a probability per complete
// frame, the frame's state carried over to the next.
class SpeechDetector {
 public:
  // The detector of the voice-activity model among the program's resources;
  // fails when the model is missing or unusable.
  static Outcome<std::unique_ptr<SpeechDetector>> create();
  ~SpeechDetector();

  // Judges the complete frames `samples` completes (with what was left over
  // from the last call) and appends their probabilities.
  Outcome<void> feed(std::span<const float> samples, std::vector<float>& probabilities);
  // Judges the complete frames of a whole recording `frames` at a time,
  // one judgement standing for each frame of its step (the last step may be
  // shorter), and appends their probabilities: the detector's cost per
  // second of audio divided by `frames`.
  Outcome<void> judge_in_steps(std::span<const float> samples, std::size_t frames, std::vector<float>& probabilities);
  void reset();

 private:
  explicit SpeechDetector(std::unique_ptr<engine::Vad> vad);

  std::unique_ptr<engine::Vad> vad_;
  std::vector<float> partial_;
};

}  // namespace parlavo::transcribe_engine
