/*
 * Transcribes a recording segment by segment while it is still running, so that less is left to do
 * when it stops. chunked_worker borrows the engine and feeds queued messages to one ChunkedRun,
 * whose Segmenter closes a segment at a pause or at the length limit. Each segment goes through
 * run_chunk_guarded with a prompt built from the custom words and the previous text, and the
 * results gather until the finalize message joins them. One failed segment leaves the final answer
 * empty, which stands for falling back to batch transcription.
 */
#include "managers/transcription/chunked.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "managers/transcription/live_worker.hpp"
#include "managers/transcription/run_log.hpp"
#include "managers/transcription/transcription_manager.hpp"
#include "pipeline/custom_words.hpp"
#include "pipeline/kept_custom_words.hpp"
#include "runtime/log.hpp"
#include "settings/settings_store.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace parlavo::transcription {
namespace {

constexpr std::size_t kPromptContextChars = 400;

double seconds_of(std::size_t samples) { return static_cast<double>(samples) / kSampleRate; }

double real_time_factor(double audio, double compute) { return compute > 0 ? audio / compute : 0.0; }

// Copies the first `at` samples out and leaves the rest as the start of the next segment; `at`
// must not exceed the buffer's size.
CutSegment cut_at(std::vector<float>& buffer, std::size_t at, SegmentCut cut) {
  CutSegment segment{{buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(at)}, cut};
  buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(at));
  return segment;
}

}  // namespace

std::string_view to_string(SegmentCut cut) {
  switch (cut) {
    case SegmentCut::Silence: return "Silence";
    case SegmentCut::MaxLengthAtGap: return "MaxLengthAtGap";
    case SegmentCut::MaxLengthHardCut: return "MaxLengthHardCut";
  }
  return "Silence";
}

// Silence is counted but not stored, so `gap_` marks the join in the buffer where the latest pause
// was. At the limit the cut goes there if enough speech lies before it, otherwise at the limit
// itself, maybe inside a word. If the limit were 100 samples, the minimum 20 and the pause after
// 70, a block that fills the buffer to 104 would yield 70 samples and leave 34.
std::optional<CutSegment> Segmenter::add_speech(std::span<const float> block) {
  if (silence_run_ > 0 && !buffer_.empty()) gap_ = buffer_.size();
  silence_run_ = 0;
  append(block);
  if (buffer_.size() < kMaxSegmentSamples) return std::nullopt;
  std::optional<CutSegment> segment;
  if (gap_ && *gap_ >= kMinSpeechSamples) {
    segment = cut_at(buffer_, *gap_, *gap_ == kMaxSegmentSamples ? SegmentCut::MaxLengthHardCut : SegmentCut::MaxLengthAtGap);
  } else {
    segment = cut_at(buffer_, kMaxSegmentSamples, SegmentCut::MaxLengthHardCut);
  }
  gap_.reset();
  return segment;
}

// Silence before any speech is ignored. A sound shorter than the minimum is not closed however
// long the pause grows; it stays in the buffer and joins the speech that follows.
std::optional<CutSegment> Segmenter::add_silence(std::uint64_t samples) {
  if (buffer_.empty()) return std::nullopt;
  silence_run_ += samples;
  if (silence_run_ < kClosingSilenceSamples || buffer_.size() < kMinSpeechSamples) return std::nullopt;
  return CutSegment{take_tail(), SegmentCut::Silence};
}

std::vector<float> Segmenter::take_tail() {
  silence_run_ = 0;
  gap_.reset();
  return std::exchange(buffer_, {});
}

// Steps back one character at a time, so the cut does not split a UTF-8 sequence: the last 2
// characters of "añb" start at byte 1 of 4. A shorter text comes back whole.
std::string tail_chars(std::string_view text, std::size_t n) {
  std::size_t pos = text.size();
  for (std::size_t taken = 0; taken < n && pos > 0; ++taken) text::decode_previous(text, pos);
  return std::string(text.substr(pos));
}

// Puts the custom words before the previous text, for example "Ada, Kubernetes so we deploy", and
// gives none when there are no words and the previous text is missing or blank.
std::optional<std::string> chunk_prompt(const std::vector<std::string>& custom_words,
                                        std::optional<std::string_view> previous_text) {
  std::vector<std::string> parts;
  if (!custom_words.empty()) {
    std::string words;
    for (const auto& word : custom_words) {
      if (!words.empty()) words += ", ";
      words += pipeline::sanitize_prompt_word(word);
    }
    parts.push_back(std::move(words));
  }
  if (previous_text) {
    const auto trimmed = text::trim(*previous_text);
    if (!trimmed.empty()) parts.push_back(tail_chars(trimmed, kPromptContextChars));
  }
  if (parts.empty()) return std::nullopt;
  std::string joined = parts.front();
  if (parts.size() == 2) joined += " " + parts.back();
  // Trimming drops characters from the front, so when the whole is too long the words go first and
  // the latest speech, next to the new audio, is kept.
  return tail_chars(joined, pipeline::kPromptChars);
}

// Blank texts are skipped, so " Hello ", "" and "world" give "Hello world" with a single space.
std::string join_segment_texts(const std::vector<std::string>& texts) {
  std::string joined;
  for (const auto& text : texts) {
    const auto trimmed = text::trim(text);
    if (trimmed.empty()) continue;
    if (!joined.empty()) joined += ' ';
    joined += trimmed;
  }
  return joined;
}

std::optional<std::string> majority_language(const std::vector<std::optional<std::string>>& languages) {
  std::vector<std::pair<std::string, std::size_t>> counts;  // in order of first appearance
  for (const auto& language : languages) {
    if (!language) continue;
    auto found = std::ranges::find_if(counts, [&](const auto& c) { return c.first == *language; });
    if (found == counts.end()) counts.emplace_back(*language, 1);
    else ++found->second;
  }
  if (counts.empty()) return std::nullopt;
  const auto* best = &counts.front();
  for (const auto& entry : counts) {
    // Strictly greater, so a tie goes to the language seen first: en, none, de, de, en counts two
    // each and gives en.
    if (entry.second > best->second) best = &entry;
  }
  return best->first;
}

Result<RunOutput> run_chunk(const TranscriptionManager& manager, LoadedEngine& engine, std::span<const float> samples,
                            RunRequest request) {
  std::vector<float> padded;
  // Short audio is filled up with zeros. `padded` lives outside the block because `samples` then
  // points into it until the engine has run.
  if (samples.size() < kShortSegmentSamples) {
    padded.assign(samples.begin(), samples.end());
    padded.resize(kPaddedSegmentSamples, 0.0F);
    samples = padded;
  }
  if (request.audio_ctx) {
    transcription_log()->info("transcribe-cpp encoder window: {:.2f}s segment -> audio_ctx={} ({:.1f}s)",
                              seconds_of(samples.size()), *request.audio_ctx, *request.audio_ctx / 50.0);
  }
  auto output = manager.run_engine(engine, samples, request);
  if (!output) return fail(fmt::format("transcribe-cpp chunk transcription failed: {}", output.error().message));
  return output;
}

// Only a decode with a shortened encoder window is checked for loops. If the check finds a reason,
// the same audio and prompt run once more without that limit, and the second text is taken without
// another check.
Result<RunOutput> run_chunk_guarded(const TranscriptionManager& manager, LoadedEngine& engine,
                                    std::span<const float> samples, const RunRequest& request,
                                    std::optional<std::string> prompt, bool window_enabled, double seconds) {
  RunRequest first = request;
  first.initial_prompt = std::move(prompt);
  first.audio_ctx = window_enabled ? encoder_window(seconds) : std::nullopt;
  auto output = run_chunk(manager, engine, samples, first);
  if (!output || !first.audio_ctx) return output;
  const auto reason = loop_guard_reason(output->text, seconds);
  if (!reason) return output;

  transcription_log()->warn("{}", loop_guard_message(*reason, seconds));
  const auto& clock = *manager.config().clock;
  const auto start = clock.now();
  first.audio_ctx.reset();
  auto full_window = run_chunk(manager, engine, samples, first);
  // The doubtful text is kept here, since returning the error would fail the segment and with it
  // the whole chunked run.
  if (!full_window) {
    transcription_log()->warn(
        "Loop guard: full-window re-decode failed after {:.2f}s ({}); keeping the shortened-window result",
        seconds_since(clock, start), full_window.error().message);
    return output;
  }
  transcription_log()->info("Loop guard: full-window re-decode finished in {:.2f}s", seconds_since(clock, start));
  return full_window;
}

namespace {

// The chunked worker's state between messages.
class ChunkedRun {
 public:
  ChunkedRun(TranscriptionManager& manager, LoadedEngine& engine, RunRequest request,
             std::vector<std::string> custom_words, bool window_enabled)
      : manager_(manager),
        engine_(engine),
        request_(std::move(request)),
        custom_words_(std::move(custom_words)),
        window_enabled_(window_enabled) {}

  // Activity is noted even after a failure. Once finalizing, blocks are only collected: queued
  // audio becomes one final segment instead of several, and it may grow past the usual limit.
  void on_samples(std::span<const float> block, bool finalizing) {
    manager_.note_activity();
    if (!device_logged_) {
      device_logged_ = true;
      transcription_log()->info("Chunked transcription using input device: {}", manager_.input_device_label());
    }
    if (failed_) return;
    if (finalizing) {
      segmenter_.append(block);
      return;
    }
    if (auto segment = segmenter_.add_speech(block)) transcribe_segment(*segment);
  }

  void on_silence(std::uint64_t samples, bool finalizing) {
    if (failed_ || finalizing) return;
    if (auto segment = segmenter_.add_silence(samples)) transcribe_segment(*segment);
  }

  // The answer to the finalize: the joined text and the majority language,
  // or nothing when a segment failed.
  std::optional<LiveReply> finalize(Clock::SteadyTime requested_at) {
    const auto& clock = *manager_.config().clock;
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - requested_at).count();
    const double compute_before = compute_seconds_;
    const auto tail = segmenter_.take_tail();
    double tail_compute = 0;
    std::optional<LiveReply> answer;
    // After a failure the answer stays empty and the remaining audio is not decoded.
    if (!failed_) answer = finish(tail, tail_compute);
    transcription_log()->info(
        "Chunked transcription finalized: {} segment(s), finalize waited {}ms for the stop backlog, final segment "
        "{}ms for {:.2f}s of audio, {:.2f}s of model compute already done before release, fell back to batch: {}",
        texts_.size(), waited, static_cast<std::int64_t>(tail_compute * 1000.0), seconds_of(tail.size()),
        compute_before, !answer.has_value());
    return answer;
  }

  std::size_t segments() const { return texts_.size(); }

 private:
  std::optional<LiveReply> finish(const std::vector<float>& tail, double& tail_compute) {
    // Empty when a pause closed the last segment just before the stop. With no segments either,
    // the answer is an empty text, not a fallback.
    if (!tail.empty()) {
      const double seconds = seconds_of(tail.size());
      const auto& clock = *manager_.config().clock;
      const auto start = clock.now();
      auto output = run_segment(tail);
      if (!output) {
        transcription_log()->error(
            "Chunked transcription: final segment failed: {}; falling back to batch transcription",
            output.error().message);
        return std::nullopt;
      }
      tail_compute = seconds_since(clock, start);
      transcription_log()->info(
          "Chunked tail segment transcribed in {:.2f}s for {:.2f}s of audio ({:.2f}x real-time): {} chars, "
          "language {}",
          tail_compute, seconds, real_time_factor(seconds, tail_compute), output->text.size(),
          output->detected_language.value_or("unknown"));
      texts_.push_back(std::move(output->text));
      languages_.push_back(std::move(output->detected_language));
    }
    auto language = majority_language(languages_);
    const auto reported = std::ranges::count_if(languages_, [](const auto& l) { return l.has_value(); });
    transcription_log()->info("Detected dictation language (chunked): {} (from {} segment prediction(s))",
                              language.value_or("unknown"), reported);
    return LiveReply{join_segment_texts(texts_), std::move(language)};
  }

  Result<RunOutput> run_segment(std::span<const float> samples) {
    // The prompt sees only the last segment's text. chunk_prompt copies what it needs, so the view
    // into `texts_` is done with before the vector grows.
    const auto prompt =
        chunk_prompt(custom_words_, texts_.empty() ? std::nullopt : std::optional<std::string_view>(texts_.back()));
    return run_chunk_guarded(manager_, engine_, samples, request_, prompt, window_enabled_, seconds_of(samples.size()));
  }

  void transcribe_segment(const CutSegment& segment) {
    const std::size_t number = texts_.size() + 1;
    const double seconds = seconds_of(segment.samples.size());
    const auto& clock = *manager_.config().clock;
    const auto start = clock.now();
    auto output = run_segment(segment.samples);
    if (!output) {
      transcription_log()->error(
          "Chunked transcription: segment {} failed: {}; falling back to batch transcription at the end of the "
          "recording",
          number, output.error().message);
      // Stays set for the rest of the recording: a missing segment would leave a hole in the
      // joined text, so later audio is dropped and batch transcription takes over.
      failed_ = true;
      return;
    }
    const double compute = seconds_since(clock, start);
    compute_seconds_ += compute;
    transcription_log()->info(
        "Chunked segment {} ({}) transcribed in {:.2f}s for {:.2f}s of audio ({:.2f}x real-time): {} chars, language {}",
        number, to_string(segment.cut), compute, seconds, real_time_factor(seconds, compute), output->text.size(),
        output->detected_language.value_or("unknown"));
    // Moved only after the log line has read them. Both lists grow together, one entry per
    // segment, with none where no language was detected.
    texts_.push_back(std::move(output->text));
    languages_.push_back(std::move(output->detected_language));
  }

  TranscriptionManager& manager_;
  // Borrowed from chunked_worker, so no segment may run once the engine has been passed to
  // end_worker.
  LoadedEngine& engine_;
  RunRequest request_;
  std::vector<std::string> custom_words_;
  bool window_enabled_;
  Segmenter segmenter_;
  bool failed_ = false;
  std::vector<std::string> texts_;
  std::vector<std::optional<std::string>> languages_;
  double compute_seconds_ = 0;
  bool device_logged_ = false;
};

std::string limit_text(std::size_t samples) {
  // 24000 samples print as 1500ms and 32000 as 2s.
  const auto ms = samples * 1000 / 16000;
  return ms % 1000 == 0 ? fmt::format("{}s", ms / 1000) : fmt::format("{}ms", ms);
}

}  // namespace

void chunked_worker(std::shared_ptr<TranscriptionManager> manager, WorkerReceiver receiver, std::uint64_t id) {
  // Made first and so destroyed last, after the run and the borrowed engine, on each return path.
  WorkerSlotGuard guard(manager, id);
  auto borrowed = borrow_engine(*manager, id, receiver);
  if (!borrowed) return;
  const auto& model = *borrowed->engine->session.model();
  if (model.arch() != "whisper") {
    transcription_log()->info("Chunked transcription: model '{}' is not whisper-family; using batch transcription",
                              borrowed->model_id);
    give_up_worker(*manager, std::move(*borrowed), receiver);
    return;
  }
  const auto settings = manager->config().settings->get_settings();
  const auto choice = live_task_choice(*manager, settings, borrowed->model_id, model.capabilities());
  RunRequest request;
  request.task = choice.task;
  request.language = choice.language;
  request.target_language = choice.target_language;
  transcription_log()->info(
      "Chunked transcription started (model '{}', backend '{}', min speech {}, closing silence {}, max segment {})",
      borrowed->model_id, model.backend_name(), limit_text(kMinSpeechSamples), limit_text(kClosingSilenceSamples),
      limit_text(kMaxSegmentSamples));

  ChunkedRun run(*manager, *borrowed->engine, std::move(request), manager->config().custom_words->for_settings(settings)->words,
                 settings.whisper_audio_ctx_enabled);
  const auto& feed = *manager->live_feed();
  bool finalizing = false;
  while (auto message = next_message(receiver)) {
    // The flag may be seen before the finalize message arrives, with samples still queued; from
    // then on they are collected, not cut, and the local copy is never unset.
    if (!finalizing && feed.finalizing.load()) finalizing = true;
    if (auto* samples = std::get_if<WorkerMsg::Samples>(&message->body)) {
      run.on_samples(samples->samples, finalizing);
    } else if (auto* silent = std::get_if<WorkerMsg::SilentFrame>(&message->body)) {
      run.on_silence(silent->samples, finalizing);
    } else if (auto* finalize = std::get_if<WorkerMsg::Finalize>(&message->body)) {
      auto answer = run.finalize(finalize->requested_at);
      end_worker(*manager, std::move(*borrowed), std::move(finalize->reply), std::move(answer));
      return;
    } else {
      transcription_log()->debug("Chunked transcription cancelled; discarding {} segment(s)", run.segments());
      break;
    }
  }
  // Reached by a cancel or when no more messages come: the engine is given back without a reply or
  // an answer.
  end_worker(*manager, std::move(*borrowed), std::nullopt, std::nullopt);
}

void TranscriptionManager::start_chunked() {
  auto claimed = claim_live_worker("start_chunked", true);
  if (!claimed) return;
  // shared_from_this gives the worker its own share of the manager, so the manager cannot be
  // destroyed while the worker still holds it.
  spawn_worker(shared_from_this(), std::move(claimed->first), claimed->second, &chunked_worker);
}

}  // namespace parlavo::transcription
