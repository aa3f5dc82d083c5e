#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "engine/transcribe/src/engine_model.hpp"
#include "engine/transcribe/src/transcript.hpp"

namespace parlavo::transcribe_engine {

// Triangular noise of up to one 16-bit step, from a fixed seed so the same
// audio always decodes the same way.
class Dither {
 public:
  float next() { return uniform() - uniform(); }

 private:
  float uniform() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return static_cast<float>(state_ >> 8) / static_cast<float>(1U << 24);
  }
  std::uint32_t state_ = 0x9E3779B9U;
};

// What a run or a stream is asked to do, taken from the run record.
struct RunRequest {
  std::uint32_t task = TRANSCRIBE_TASK_TRANSCRIBE;
  std::optional<std::string> language;  // nullopt: detect
  bool word_timestamps = true;
  bool single_segment = false;
};

struct StreamFigures {
  std::uint32_t state = 1;  // 1 streaming, 2 finalized
  std::uint32_t revision = 0;
  std::int64_t input_received_ms = 0;
  std::int64_t committed_audio_ms = 0;
  std::uint64_t buffered_ms = 0;
  bool committed_changed = false;
  bool pending_changed = false;
};

struct StreamTexts {
  const std::string& text;
  const std::string& committed;
  const std::string& pending;
  std::uint32_t revision;
};

// A session: one decoder of a model, the result of its last run and its
// stream. Streaming commits text at pauses: when the speaker has been silent
// for the commit pause, the utterance so far is decoded to its end and its
// text can no longer change; the running utterance's best guess is pending.
class EngineSession {
 public:
  EngineSession(std::shared_ptr<EngineModel> model, std::unique_ptr<Decoder> decoder);
  ~EngineSession();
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
  struct Stream {
    std::int32_t commit_silence_ms = 600;
    bool finalized = false;
    std::string committed;
    std::string pending;
    std::string text;
    std::uint32_t revision = 0;
    std::int64_t received_samples = 0;
    std::int64_t committed_ms = 0;
    std::int64_t utterance_start_ms = 0;
    std::int64_t unchecked_samples = 0;
  };

  Outcome<std::string> resolve(const RunRequest& request) const;
  Outcome<void> decode_chunk(std::span<const float> samples, bool whole);
  Outcome<void> check_endpoint();
  Outcome<void> commit_utterance(bool restart);
  StreamFigures figures(const std::string& committed_before, const std::string& pending_before);

  std::shared_ptr<EngineModel> model_;
  std::unique_ptr<Decoder> decoder_;
  Transcript transcript_;
  std::string detected_language_;
  std::uint32_t timestamp_kind_ = TRANSCRIBE_TIMESTAMPS_NONE;
  std::int64_t audio_ms_ = 0;
  std::int64_t compute_us_ = 0;
  std::optional<Stream> stream_;
  Dither dither_;
};

}  // namespace parlavo::transcribe_engine
