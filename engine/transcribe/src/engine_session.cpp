#include "engine/transcribe/src/engine_session.hpp"

#include <algorithm>
#include <chrono>

#include "engine/transcribe/src/log_sink.hpp"

namespace parlavo::transcribe_engine {
namespace {

std::int64_t samples_to_ms(std::int64_t samples) { return samples * 1000 / static_cast<std::int64_t>(kSampleRate); }

std::string base_of(const std::string& language) { return language.substr(0, language.find('-')); }

}  // namespace

EngineSession::EngineSession(std::shared_ptr<EngineModel> model) : model_(std::move(model)) {}

Outcome<std::string> EngineSession::resolve(const RunRequest& request) const {
  const auto& package = model_->package();
  if (request.task > TRANSCRIBE_TASK_TRANSLATE) return failure(TRANSCRIBE_ERR_INVALID_ARGUMENT, "unknown task");
  if (request.task == TRANSCRIBE_TASK_TRANSLATE && !package.supports_translate)
    return failure(TRANSCRIBE_ERR_UNSUPPORTED_TASK, "this model cannot translate");
  if (!request.language) return package.languages.front();
  for (const auto& language : package.languages)
    if (language == *request.language || language == base_of(*request.language)) return language;
  return failure(TRANSCRIBE_ERR_UNSUPPORTED_LANGUAGE, "this model does not know the language '" + *request.language + "'");
}

// The voice detector, or none (with a warning) when its model is missing:
// long audio is then cut at the length limit only.
std::unique_ptr<SpeechDetector> EngineSession::detector() {
  auto made = SpeechDetector::create();
  if (made) return std::move(*made);
  log_message(TRANSCRIBE_LOG_WARN, made.error().message + "; long audio is cut without looking for pauses");
  return nullptr;
}

// The recording's pieces: from where its speech starts, with the lead-in a
// live stream keeps (a long quiet before the words would leave the
// recogniser with no text), cut at pauses where it is too long for one go.
// A recording decoded in one go is judged only up to its first speech, a
// longer one in steps of `kLongAudioStepFrames` frames.
Outcome<std::vector<SampleSpan>> EngineSession::pieces_of(std::span<const float> samples, std::vector<float>& probabilities) {
  if (run_detector_) run_detector_->reset();
  else run_detector_ = detector();
  const bool whole = samples.size() <= kMaxSegmentSamples;
  if (!run_detector_) {
    probabilities.assign(samples.size() / kFrameSamples, 1.0F);
  } else if (whole) {
    for (std::size_t at = 0; at < samples.size(); at += kFrameSamples) {
      if (auto judged = run_detector_->feed(samples.subspan(at, std::min(kFrameSamples, samples.size() - at)), probabilities); !judged)
        return std::unexpected(judged.error());
      if (!probabilities.empty() && probabilities.back() >= kSpeechProbability) break;
    }
  } else if (auto judged = run_detector_->judge_in_steps(samples, kLongAudioStepFrames, probabilities); !judged) {
    return std::unexpected(judged.error());
  }
  const std::size_t start = lead_in_start(probabilities);
  if (samples.size() - start <= kMaxSegmentSamples) return std::vector<SampleSpan>{{start, samples.size()}};
  const std::size_t skipped = start / kFrameSamples;
  auto spans = plan_segments(std::span<const float>(probabilities).subspan(std::min(skipped, probabilities.size())),
                             samples.size() - start);
  for (auto& span : spans) {
    span.begin += start;
    span.end += start;
  }
  return spans;
}

Outcome<void> EngineSession::run(std::span<const float> samples, const RunRequest& request) {
  if (stream_ && !stream_->finalized()) return failure(TRANSCRIBE_ERR_INVALID_STATE, "a stream is active on this session");
  if (samples.size() > kMaxRunSamples) return failure(TRANSCRIBE_ERR_INPUT_TOO_LONG, "the audio is longer than one run takes");
  auto language = resolve(request);
  if (!language) return std::unexpected(language.error());
  const auto started = std::chrono::steady_clock::now();
  transcript_ = {};
  detected_language_ = *language;
  audio_ms_ = samples_to_ms(static_cast<std::int64_t>(samples.size()));
  std::vector<float> probabilities;
  auto spans = pieces_of(samples, probabilities);
  if (!spans) return std::unexpected(spans.error());
  std::vector<DecodedPiece> pieces;
  for (const auto& span : *spans) {
    if (span.begin == span.end) continue;
    // A piece of a long recording without speech would only make the
    // recogniser invent words.
    if (spans->size() > 1 && !has_speech(probabilities, span)) continue;
    // The recording's end is where its speech is over: its last piece is
    // decoded as a live stream's finish decodes the same audio. A recording
    // of one piece keeps its quiet at the end: cut there, the sentence's
    // full stop is now and then lost.
    const auto end = samples.size() > kMaxSegmentSamples ? closing_cut(probabilities, samples.size()).end : samples.size();
    auto tokens = span.end == samples.size()
                      ? model_->recogniser()->decode(with_closing_quiet(samples.subspan(span.begin, std::max(end, span.begin) - span.begin)))
                      : model_->recogniser()->decode(samples.subspan(span.begin, span.end - span.begin));
    if (!tokens) return std::unexpected(tokens.error());
    pieces.push_back({span, std::move(*tokens)});
  }
  transcript_ = build_transcript(pieces, model_->vocabulary(), request.single_segment);
  if (!request.word_timestamps) {
    transcript_.words.clear();
    for (auto& token : transcript_.tokens) token.word = -1;
  }
  timestamp_kind_ = request.word_timestamps ? TRANSCRIBE_TIMESTAMPS_WORD : TRANSCRIBE_TIMESTAMPS_SEGMENT;
  compute_us_ = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count();
  log_message(TRANSCRIBE_LOG_DEBUG, "decoded " + std::to_string(audio_ms_) + "ms of audio in " + std::to_string(pieces.size()) +
                                        " piece(s) in " + std::to_string(compute_us_ / 1000) + "ms: " +
                                        std::to_string(transcript_.words.size()) + " words");
  return {};
}

Outcome<void> EngineSession::stream_begin(const RunRequest& request, std::uint32_t commit_silence_ms) {
  if (stream_ && !stream_->finalized()) return failure(TRANSCRIBE_ERR_INVALID_STATE, "a stream is already active on this session");
  auto language = resolve(request);
  if (!language) return std::unexpected(language.error());
  const auto pause = commit_silence_ms > 0 ? std::min<std::uint32_t>(commit_silence_ms, 60000) : kDefaultCommitPauseMs;
  std::shared_ptr<const Vocabulary> vocabulary(model_, &model_->vocabulary());
  stream_.reset();
  stream_ = std::make_unique<LiveStream>(LiveStream::decoder(model_->recogniser()), std::move(vocabulary), detector(), pause);
  detected_language_ = *language;
  return {};
}

Outcome<StreamFigures> EngineSession::stream_feed(std::span<const float> samples) {
  if (!stream_ || stream_->finalized()) return failure(TRANSCRIBE_ERR_INVALID_STATE, "no stream is active on this session");
  return stream_->feed(samples);
}

Outcome<StreamFigures> EngineSession::stream_finalize() {
  if (!stream_ || stream_->finalized()) return failure(TRANSCRIBE_ERR_INVALID_STATE, "no stream is active on this session");
  return stream_->finalize();
}

Outcome<StreamTexts> EngineSession::stream_text() {
  if (!stream_) return failure(TRANSCRIBE_ERR_INVALID_STATE, "no stream on this session");
  return stream_->texts();
}

void EngineSession::stream_reset() { stream_.reset(); }

}  // namespace parlavo::transcribe_engine
