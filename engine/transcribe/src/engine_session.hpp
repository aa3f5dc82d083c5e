#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "engine/transcribe/src/engine_model.hpp"
#include "engine/transcribe/src/live_stream.hpp"
#include "engine/transcribe/src/transcript.hpp"

namespace parlavo::transcribe_engine {

// What a run or a stream is asked to do, taken from the run record.
struct RunRequest {
  std::uint32_t task = TRANSCRIBE_TASK_TRANSCRIBE;
  std::optional<std::string> language;  // nullopt: detect
  bool word_timestamps = true;
  bool single_segment = false;
};

// A session on a model: the result of its last run and its stream. A run
// decodes audio up to the segment limit in one go; longer audio is cut at
// pauses the voice detector finds and the pieces' texts are joined.
class EngineSession {
 public:
  explicit EngineSession(std::shared_ptr<EngineModel> model);
  EngineSession(const EngineSession&) = delete;
  EngineSession& operator=(const EngineSession&) = delete;

  Outcome<void> run(std::span<const float> samples, const RunRequest& request);
  const Transcript& transcript() const { return transcript_; }
  const std::string& detected_language() const { return detected_language_; }
  std::uint32_t timestamp_kind() const { return timestamp_kind_; }
  std::int64_t audio_ms() const { return audio_ms_; }
  std::int64_t compute_us() const { return compute_us_; }

  Outcome<void> stream_begin(const RunRequest& request, std::uint32_t commit_silence_ms);
  Outcome<StreamFigures> stream_feed(std::span<const float> samples);
  Outcome<StreamFigures> stream_finalize();
  Outcome<StreamTexts> stream_text();
  void stream_reset();

 private:
  Outcome<std::string> resolve(const RunRequest& request) const;
  Outcome<std::vector<SampleSpan>> pieces_of(std::span<const float> samples, std::vector<float>& probabilities);
  std::unique_ptr<SpeechDetector> detector();

  std::shared_ptr<EngineModel> model_;
  Transcript transcript_;
  std::string detected_language_;
  std::uint32_t timestamp_kind_ = TRANSCRIBE_TIMESTAMPS_NONE;
  std::int64_t audio_ms_ = 0;
  std::int64_t compute_us_ = 0;
  std::unique_ptr<SpeechDetector> run_detector_;  // made at the first run
  std::unique_ptr<LiveStream> stream_;
};

}  // namespace parlavo::transcribe_engine
