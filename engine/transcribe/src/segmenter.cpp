/*
 * Finds where to cut audio from its speech probabilities, and produces those probabilities by
 * passing samples to the voice detector. The planning functions keep no state: they convert
 * between samples and frames, rounding so that limits hold, and work on spans the caller supplies.
 * The detector does keep state, both in the model and in a buffer of samples short of a frame, so
 * one stream must be fed in order and the detector reset before another begins.
 */
#include "engine/transcribe/src/segmenter.hpp"

#include <algorithm>

#include "engine/vad/vad.hpp"
#include "runtime/resources.hpp"

namespace parlavo::transcribe_engine {

// A single pass closes a run of pauses at each frame that is no pause. With pauses in frames 10 to
// 13, the run closes at 14 with length 4 and gives 12. An empty or reversed range gives nullopt.
std::optional<std::size_t> pause_cut(std::span<const float> frame_probabilities, std::size_t from, std::size_t to) {
  to = std::min(to, frame_probabilities.size());
  std::optional<std::size_t> best;
  std::size_t best_length = 0;
  std::size_t run_start = from;
  // Goes one step past the last frame, so that a run reaching the end is closed too; the pause
  // test checks the bound before it reads.
  for (std::size_t frame = from; frame <= to; ++frame) {
    const bool pause = frame < to && frame_probabilities[frame] < kPauseProbability;
    if (pause) continue;
    const std::size_t length = frame - run_start;
    // The zero test keeps two neighbouring speech frames from counting as a run.
    if (length > 0 && length >= best_length) {
      best_length = length;
      best = run_start + length / 2;
    }
    run_start = frame + 1;
  }
  return best;
}

ClosingCut closing_cut(std::span<const float> frame_probabilities, std::size_t n_samples) {
  const std::size_t frames = std::min(frame_probabilities.size(), n_samples / kFrameSamples);
  std::size_t trailing = 0;
  while (trailing < frames && frame_probabilities[frames - 1 - trailing] < kPauseProbability) ++trailing;
  // With 100 frames of which the last 10 are pauses, the cut falls at (100 - 10 + 3) * 480 = 44640
  // samples.
  if (trailing == frames || trailing < kSettlePauseFrames) return {n_samples, false};
  return {(frames - trailing + kSettlePauseFrames) * kFrameSamples, true};
}

std::vector<SampleSpan> plan_segments(std::span<const float> frame_probabilities, std::size_t n_samples, std::size_t min,
                                      std::size_t max) {
  std::vector<SampleSpan> pieces;
  std::size_t start = 0;
  while (n_samples - start > max) {
    // Rounded up here and down below, so a cut stays within both limits even when the start is not
    // on a frame boundary. By default the first search covers frames 267 to 499. The minimum must
    // be above zero for each pass to be sure to advance.
    const std::size_t from = (start + min + kFrameSamples - 1) / kFrameSamples;
    const std::size_t to = (start + max) / kFrameSamples;
    auto cut = pause_cut(frame_probabilities, from, to);
    const std::size_t end = cut ? *cut * kFrameSamples : start + max;
    pieces.push_back({start, end});
    start = end;
  }
  // The last piece may be shorter than the minimum. No audio gives no pieces.
  if (start < n_samples) pieces.push_back({start, n_samples});
  return pieces;
}

std::size_t lead_in_start(std::span<const float> frame_probabilities) {
  const auto first = std::find_if(frame_probabilities.begin(), frame_probabilities.end(),
                                  [](float probability) { return probability >= kSpeechProbability; });
  if (first == frame_probabilities.end()) return 0;
  const auto speech = static_cast<std::size_t>(first - frame_probabilities.begin());
  // Counted in whole frames: the lead is full at 34 frames and then loses 18, leaving 16. Speech
  // first found at frame 50 moves the start to 18, where 32 frames remain, so decoding begins at
  // sample 8640.
  const std::size_t full = (2 * kLeadSamples + kFrameSamples - 1) / kFrameSamples;
  const std::size_t dropped = full - kLeadSamples / kFrameSamples;
  std::size_t start = 0;
  while (speech - start >= full) start += dropped;
  return start * kFrameSamples;
}

bool has_speech(std::span<const float> frame_probabilities, SampleSpan span) {
  // Rounds outwards, so frames only partly inside the span count: samples 700 to 1000 look at
  // frames 1 and 2. Frames without a probability are not counted as speech.
  const std::size_t first = span.begin / kFrameSamples;
  const std::size_t last = std::min(frame_probabilities.size(), (span.end + kFrameSamples - 1) / kFrameSamples);
  for (std::size_t frame = first; frame < last; ++frame)
    if (frame_probabilities[frame] >= kSpeechProbability) return true;
  return false;
}

SpeechDetector::SpeechDetector(std::unique_ptr<engine::Vad> vad) : vad_(std::move(vad)) {}

// Defined here because the header only declares engine::Vad, and deleting it needs the full type.
SpeechDetector::~SpeechDetector() = default;

Outcome<std::unique_ptr<SpeechDetector>> SpeechDetector::create() {
  auto model = resolve_resource("models/silero_vad_v4.onnx");
  if (!model) return failure(TRANSCRIBE_ERR_FILE_NOT_FOUND, "the voice-activity model models/silero_vad_v4.onnx is missing");
  auto vad = engine::Vad::create(*model, static_cast<std::int64_t>(kSampleRate));
  if (!vad) return failure(TRANSCRIBE_ERR_BACKEND, vad.error().message);
  return std::unique_ptr<SpeechDetector>(new SpeechDetector(std::move(*vad)));
}

// Between calls the buffer holds less than one frame. With 100 samples left over, 1000 more
// complete two frames and leave 140.
Outcome<void> SpeechDetector::feed(std::span<const float> samples, std::vector<float>& probabilities) {
  while (!samples.empty()) {
    const std::size_t take = std::min(samples.size(), kFrameSamples - partial_.size());
    partial_.insert(partial_.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(take));
    samples = samples.subspan(take);
    if (partial_.size() < kFrameSamples) break;
    auto probability = vad_->compute(partial_);
    // Cleared before the error is looked at, so a failed frame does not stay behind and fill the
    // buffer.
    partial_.clear();
    if (!probability) return failure(TRANSCRIBE_ERR_BACKEND, "voice detection: " + probability.error().message);
    probabilities.push_back(*probability);
  }
  return {};
}

Outcome<void> SpeechDetector::judge_in_steps(std::span<const float> samples, std::size_t frames,
                                             std::vector<float>& probabilities) {
  // A step of 0 frames is taken as 1. For 4000 samples in steps of 3, the 8 complete frames are
  // judged as 3, 3 and 2, and the last 160 samples are ignored. The buffer of leftover samples is
  // not touched.
  const std::size_t step = std::max<std::size_t>(frames, 1) * kFrameSamples;
  const std::size_t complete = samples.size() / kFrameSamples * kFrameSamples;
  for (std::size_t at = 0; at < complete; at += step) {
    const std::size_t length = std::min(step, complete - at);
    auto probability = vad_->compute(samples.subspan(at, length));
    if (!probability) return failure(TRANSCRIBE_ERR_BACKEND, "voice detection: " + probability.error().message);
    probabilities.insert(probabilities.end(), length / kFrameSamples, *probability);
  }
  return {};
}

// Clears both the model's state and the leftover samples, so neither reaches the next stream.
void SpeechDetector::reset() {
  vad_->reset();
  partial_.clear();
}

}  // namespace parlavo::transcribe_engine
