#include "engine/transcribe/src/engine_session.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "engine/transcribe/src/log_sink.hpp"

namespace parlavo::transcribe_engine {
namespace {

constexpr std::int64_t kSampleRate = 16000;
constexpr std::int64_t kEndpointCheckSamples = kSampleRate / 10;  // look for a pause every 100 ms
constexpr std::int32_t kSilentUtteranceMs = 5000;                // restart an utterance that heard no word

// Float samples to 16-bit with triangular dither of one step: the back end's
// features take logarithms of energies, and audio of exact zeros (a muted
// microphone) would otherwise decode as made-up words.
std::vector<std::int16_t> to_pcm16(std::span<const float> samples, Dither& dither) {
  std::vector<std::int16_t> pcm(samples.size());
  std::transform(samples.begin(), samples.end(), pcm.begin(), [&](float s) {
    const float value = std::isfinite(s) ? std::clamp(s, -1.0F, 1.0F) * 32767.0F : 0.0F;
    return static_cast<std::int16_t>(std::clamp(std::lround(value + dither.next()), -32768L, 32767L));
  });
  return pcm;
}

std::int64_t samples_to_ms(std::int64_t samples) { return samples * 1000 / kSampleRate; }

std::string base_of(const std::string& language) { return language.substr(0, language.find('-')); }

void append_sentence(std::string& text, const std::string& sentence) {
  if (sentence.empty()) return;
  if (!text.empty()) text += ' ';
  text += sentence;
}

}  // namespace

EngineSession::EngineSession(std::shared_ptr<EngineModel> model, std::unique_ptr<Decoder> decoder)
    : model_(std::move(model)), decoder_(std::move(decoder)) {}

EngineSession::~EngineSession() { model_->give_back(std::move(decoder_)); }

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

Outcome<void> EngineSession::run(std::span<const float> samples, const RunRequest& request) {
  if (stream_ && !stream_->finalized) return failure(TRANSCRIBE_ERR_INVALID_STATE, "a stream is active on this session");
  if (samples.size() > kMaxRunSamples) return failure(TRANSCRIBE_ERR_INPUT_TOO_LONG, "the audio is longer than one run takes");
  auto language = resolve(request);
  if (!language) return std::unexpected(language.error());
  const auto started = std::chrono::steady_clock::now();
  transcript_ = {};
  detected_language_ = *language;
  audio_ms_ = samples_to_ms(static_cast<std::int64_t>(samples.size()));
  if (!samples.empty()) {
    dither_ = Dither{};
    if (auto ok = decoder_->start(); !ok) return ok;
    auto decoded = decode_chunk(samples, true);
    auto ended = decoder_->end();
    if (!decoded) return decoded;
    if (!ended) return ended;
    transcript_ = build_transcript(decoder_->units(), {.frame_ms = decoder_->frame_ms(), .single_segment = request.single_segment});
  }
  if (!request.word_timestamps) {
    transcript_.words.clear();
    for (auto& token : transcript_.tokens) token.word = -1;
  }
  timestamp_kind_ = request.word_timestamps ? TRANSCRIBE_TIMESTAMPS_WORD : TRANSCRIBE_TIMESTAMPS_SEGMENT;
  compute_us_ = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count();
  log_message(TRANSCRIBE_LOG_DEBUG, "decoded " + std::to_string(audio_ms_) + "ms of audio in " +
                                        std::to_string(compute_us_ / 1000) + "ms: " +
                                        std::to_string(transcript_.words.size()) + " words");
  return {};
}

Outcome<void> EngineSession::decode_chunk(std::span<const float> samples, bool whole) {
  auto pcm = to_pcm16(samples, dither_);
  return decoder_->process(pcm, whole);
}

Outcome<void> EngineSession::stream_begin(const RunRequest& request, std::uint32_t commit_silence_ms) {
  if (stream_ && !stream_->finalized) return failure(TRANSCRIBE_ERR_INVALID_STATE, "a stream is already active on this session");
  auto language = resolve(request);
  if (!language) return std::unexpected(language.error());
  if (auto ok = decoder_->start(); !ok) return ok;
  stream_.emplace();
  dither_ = Dither{};
  if (commit_silence_ms > 0) stream_->commit_silence_ms = static_cast<std::int32_t>(std::min<std::uint32_t>(commit_silence_ms, 60000));
  detected_language_ = *language;
  return {};
}

Outcome<StreamFigures> EngineSession::stream_feed(std::span<const float> samples) {
  if (!stream_ || stream_->finalized) return failure(TRANSCRIBE_ERR_INVALID_STATE, "no stream is active on this session");
  const auto committed_before = stream_->committed;
  const auto pending_before = stream_->pending;
  if (auto ok = decode_chunk(samples, false); !ok) return std::unexpected(ok.error());
  stream_->received_samples += static_cast<std::int64_t>(samples.size());
  stream_->unchecked_samples += static_cast<std::int64_t>(samples.size());
  if (stream_->unchecked_samples >= kEndpointCheckSamples) {
    stream_->unchecked_samples = 0;
    if (auto ok = check_endpoint(); !ok) return std::unexpected(ok.error());
  }
  return figures(committed_before, pending_before);
}

Outcome<void> EngineSession::check_endpoint() {
  const auto units = decoder_->units();
  std::int32_t last_word_end = -1;
  for (const auto& unit : units)
    if (!is_filler(unit.text)) last_word_end = unit.end_frame;
  const auto heard_ms = std::int64_t{decoder_->frames()} * decoder_->frame_ms();
  if (last_word_end < 0) {
    if (heard_ms < kSilentUtteranceMs) return {};
    // Nothing but silence: start afresh so an idle stream stays cheap.
    (void)decoder_->end();
    stream_->committed_ms = samples_to_ms(stream_->received_samples);
    stream_->utterance_start_ms = stream_->committed_ms;
    return decoder_->start();
  }
  const auto silent_ms = heard_ms - std::int64_t{last_word_end + 1} * decoder_->frame_ms();
  if (silent_ms >= stream_->commit_silence_ms) return commit_utterance(true);
  // Pending text continues the committed text directly, so it brings its
  // own separating blank.
  auto guess = sentence(spoken_words(units), false);
  stream_->pending = (stream_->committed.empty() || guess.empty()) ? guess : " " + guess;
  return {};
}

Outcome<void> EngineSession::commit_utterance(bool restart) {
  if (auto ok = decoder_->end(); !ok) return ok;
  auto finished = build_transcript(decoder_->units(), {.frame_ms = decoder_->frame_ms(), .offset_ms = stream_->utterance_start_ms});
  for (const auto& segment : finished.segments) append_sentence(stream_->committed, segment.text);
  stream_->pending.clear();
  stream_->committed_ms = samples_to_ms(stream_->received_samples);
  stream_->utterance_start_ms = stream_->committed_ms;
  if (restart) return decoder_->start();
  return {};
}

Outcome<StreamFigures> EngineSession::stream_finalize() {
  if (!stream_ || stream_->finalized) return failure(TRANSCRIBE_ERR_INVALID_STATE, "no stream is active on this session");
  const auto committed_before = stream_->committed;
  const auto pending_before = stream_->pending;
  auto committed = commit_utterance(false);
  stream_->finalized = true;
  if (!committed) return std::unexpected(committed.error());
  return figures(committed_before, pending_before);
}

StreamFigures EngineSession::figures(const std::string& committed_before, const std::string& pending_before) {
  StreamFigures f;
  f.committed_changed = stream_->committed != committed_before;
  f.pending_changed = stream_->pending != pending_before;
  if (f.committed_changed || f.pending_changed) ++stream_->revision;
  f.state = stream_->finalized ? 2 : 1;
  f.revision = stream_->revision;
  f.input_received_ms = samples_to_ms(stream_->received_samples);
  f.committed_audio_ms = stream_->committed_ms;
  f.buffered_ms = static_cast<std::uint64_t>(f.input_received_ms - f.committed_audio_ms);
  return f;
}

Outcome<StreamTexts> EngineSession::stream_text() {
  if (!stream_) return failure(TRANSCRIBE_ERR_INVALID_STATE, "no stream on this session");
  stream_->text = stream_->committed + stream_->pending;
  return StreamTexts{stream_->text, stream_->committed, stream_->pending, stream_->revision};
}

void EngineSession::stream_reset() {
  if (decoder_->in_utterance()) (void)decoder_->end();
  stream_.reset();
}

}  // namespace parlavo::transcribe_engine
