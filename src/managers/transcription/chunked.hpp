#pragma once
// Chunked recognition during the recording (Whisper-family models): speech
// is cut into segments at pauses and each segment is recognised while the
// user still speaks; the finalize recognises the tail and joins the texts.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "managers/transcription/live_feed.hpp"
#include "managers/transcription/recognition_run.hpp"
#include "runtime/error.hpp"

namespace parlavo::transcription {

class TranscriptionManager;
struct LoadedEngine;

// Segmentation limits, in samples at 16 kHz.
inline constexpr std::size_t kMinSpeechSamples = 32000;      // 2s
inline constexpr std::uint64_t kClosingSilenceSamples = 8000;  // 500ms
inline constexpr std::size_t kMaxSegmentSamples = 240000;    // 15s
// Segments shorter than one second are padded with zeros to 1.25 s.
inline constexpr std::size_t kShortSegmentSamples = 16000;
inline constexpr std::size_t kPaddedSegmentSamples = 20000;

enum class SegmentCut { Silence, MaxLengthAtGap, MaxLengthHardCut };
std::string_view to_string(SegmentCut cut);

struct CutSegment {
  std::vector<float> samples;
  SegmentCut cut = SegmentCut::Silence;
};

// The cutting rules: speech is collected until a pause of 500 ms closes at
// least 2 s of it, or until 15 s are reached (then cut at the last pause
// when that leaves at least 2 s, else at 15 s).
class Segmenter {
 public:
  std::optional<CutSegment> add_speech(std::span<const float> block);
  std::optional<CutSegment> add_silence(std::uint64_t samples);
  // Appends without cutting (the stop has been asked for).
  void append(std::span<const float> block) { buffer_.insert(buffer_.end(), block.begin(), block.end()); }
  // Everything not yet cut; the state starts over.
  std::vector<float> take_tail();
  bool empty() const { return buffer_.empty(); }

 private:
  std::vector<float> buffer_;
  std::uint64_t silence_run_ = 0;
  std::optional<std::size_t> gap_;
};

// The prompt of a segment: the custom words (sanitised, ", "-joined), then
// the last 400 characters of the previous segment's text; the last 1000
// characters of both. Nothing when neither is there.
std::optional<std::string> chunk_prompt(const std::vector<std::string>& custom_words,
                                        std::optional<std::string_view> previous_text);
// Trimmed segment texts without the empty ones, joined with one space.
std::string join_segment_texts(const std::vector<std::string>& texts);
// The last n characters (Unicode scalar values) of a text.
std::string tail_chars(std::string_view text, std::size_t n);
// The language most segments reported; the earlier one on equal counts.
std::optional<std::string> majority_language(const std::vector<std::optional<std::string>>& languages);


// One engine run on a segment, padded when shorter than one second.
Result<RunOutput> run_chunk(const TranscriptionManager& manager, LoadedEngine& engine, std::span<const float> samples,
                            RunRequest request);
// run_chunk with the encoder window of short segments and the loop guard.
Result<RunOutput> run_chunk_guarded(const TranscriptionManager& manager, LoadedEngine& engine,
                                    std::span<const float> samples, const RunRequest& request,
                                    std::optional<std::string> prompt, bool window_enabled, double seconds);

// The chunked worker's thread body.
void chunked_worker(std::shared_ptr<TranscriptionManager> manager, WorkerReceiver receiver, std::uint64_t id);

}  // namespace parlavo::transcription
