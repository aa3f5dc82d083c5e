#include "engine/transcribe/src/live_stream.hpp"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>

#include "engine/transcribe/src/log_sink.hpp"
#include "engine/transcribe/src/transcript.hpp"

namespace parlavo::transcribe_engine {
namespace {

constexpr std::size_t kFrameMs = kFrameSamples * 1000 / kSampleRate;

// The calling thread's processor time. With two operator threads the
// runtime's second thread works beside it, uncounted.
std::uint64_t thread_cpu_ns() {
  timespec now{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) return 0;
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000ULL + static_cast<std::uint64_t>(now.tv_nsec);
}

}  // namespace

std::size_t pending_interval(std::size_t open) {
  if (open + kPendingSteadySamples >= kFirstCutSamples) return kPendingEverySamples;
  return std::max(kPendingEverySamples, open / kPendingGrowthDivisor);
}

LiveStream::PieceDecoder LiveStream::decoder(std::shared_ptr<const Recogniser> recogniser) {
  return [recogniser = std::move(recogniser)](std::span<const float> audio, const std::atomic<bool>* abandon,
                                              std::span<const std::uint32_t> draft, std::span<const std::uint32_t> prefix)
             -> Outcome<std::vector<std::uint32_t>> {
    auto tokens = recogniser->decode(audio, abandon, draft, prefix);
    if (!tokens) return std::unexpected(tokens.error());
    std::vector<std::uint32_t> out;
    out.reserve(tokens->size());
    for (const auto& token : *tokens) out.push_back(token.id);
    return out;
  };
}

LiveStream::LiveStream(PieceDecoder decoder, std::shared_ptr<const Vocabulary> vocabulary,
                       std::unique_ptr<SpeechDetector> detector, std::uint32_t commit_pause_ms)
    : decode_(std::move(decoder)),
      vocabulary_(std::move(vocabulary)),
      detector_(std::move(detector)),
      commit_pause_frames_(std::max<std::size_t>(1, (commit_pause_ms + kFrameMs - 1) / kFrameMs)),
      worker_("live decode", [this] { work(); }) {}

LiveStream::~LiveStream() {
  {
    std::lock_guard lock(mutex_);
    shared_.stopping = true;
    shared_.jobs.clear();
  }
  changed_.notify_all();
  if (worker_.joinable()) worker_.join();
}

Outcome<StreamFigures> LiveStream::feed(std::span<const float> samples) {
  if (caller_.finalized) return failure(TRANSCRIBE_ERR_INVALID_STATE, "the stream is finalized");
  if (auto judged = judge(samples); !judged) return std::unexpected(judged.error());
  caller_.open.insert(caller_.open.end(), samples.begin(), samples.end());
  caller_.received += samples.size();
  scan_frames();
  ask_pending();
  return figures();
}

// Speech probabilities of the frames `samples` completes; without a
// detector every frame counts as speech.
Outcome<void> LiveStream::judge(std::span<const float> samples) {
  if (detector_) return detector_->feed(samples, caller_.probabilities);
  caller_.undetected += samples.size();
  for (; caller_.undetected >= kFrameSamples; caller_.undetected -= kFrameSamples) caller_.probabilities.push_back(1.0F);
  return {};
}

// Looks at the frames judged since the last call and closes the open piece
// where a pause, the lead-in limit or the length limit says so, and asks
// for the settled text once the speech pauses.
void LiveStream::scan_frames() {
  while (caller_.scanned < caller_.probabilities.size()) {
    const float probability = caller_.probabilities[caller_.scanned++];
    if (probability >= kSpeechProbability) ++caller_.speech_frames;
    caller_.trailing_pause = probability < kPauseProbability ? caller_.trailing_pause + 1 : 0;
    const std::size_t length = caller_.scanned * kFrameSamples;
    // The length limit is the window's: the piece's settled words before
    // it are decoded no more.
    const std::size_t window = std::min(caller_.scanned, (std::max(window_start_.load(), caller_.open_start) - caller_.open_start) / kFrameSamples);
    if (caller_.speech_frames > 0 && caller_.trailing_pause >= commit_pause_frames_) {
      close_piece(caller_.scanned, true);
    } else if (caller_.speech_frames == 0 && length >= 2 * kLeadSamples) {
      // As `lead_in_start` cuts a whole recording.
      close_piece(caller_.scanned - kLeadSamples / kFrameSamples, false);
    } else if ((caller_.scanned - window) * kFrameSamples >= kMaxSegmentSamples) {
      auto cut = pause_cut(caller_.probabilities, window + (caller_.scanned - window) / 2, caller_.scanned);
      const std::size_t frames = cut.value_or(caller_.scanned);
      close_piece(frames, has_speech(caller_.probabilities, {0, frames * kFrameSamples}));
    } else if (caller_.speech_frames > 0 && caller_.trailing_pause == kSettlePauseFrames) {
      ask_settled();
    }
  }
}

void LiveStream::take_audio(Job& job, std::size_t frames, std::size_t samples, bool ended) const {
  const auto cut = closing_cut(std::span(caller_.probabilities).first(frames), samples);
  const std::size_t from = std::min(cut.end, std::max(window_start_.load(), caller_.open_start) - caller_.open_start);
  const auto audio = std::span(caller_.open).first(cut.end).subspan(from);
  job.audio_begin = caller_.open_start + from;
  job.audio_end = caller_.open_start + cut.end;
  job.closing = cut.over || ended;
  if (job.closing) {
    job.audio = with_closing_quiet(audio);
  } else {
    job.audio.assign(audio.begin(), audio.end());
  }
}

// Commits the first `frames` frames of the open piece; the rest opens the
// next piece.
void LiveStream::close_piece(std::size_t frames, bool speech) {
  const std::size_t samples = frames * kFrameSamples;
  Job job{true, 0, {caller_.open_start, caller_.open_start + samples}, {}};
  if (speech) take_audio(job, frames, samples, false);
  caller_.open.erase(caller_.open.begin(), caller_.open.begin() + static_cast<std::ptrdiff_t>(samples));
  caller_.probabilities.erase(caller_.probabilities.begin(), caller_.probabilities.begin() + static_cast<std::ptrdiff_t>(frames));
  caller_.open_start += samples;
  caller_.scanned -= frames;
  caller_.speech_frames = 0;
  caller_.trailing_pause = 0;
  for (std::size_t f = 0; f < caller_.scanned; ++f) {
    if (caller_.probabilities[f] >= kSpeechProbability) ++caller_.speech_frames;
    caller_.trailing_pause = caller_.probabilities[f] < kPauseProbability ? caller_.trailing_pause + 1 : 0;
  }
  caller_.pending_asked_at = 0;
  {
    std::lock_guard lock(mutex_);
    job.piece = shared_.open_piece++;
  }
  post(std::move(job));
}

// Asks for the settled text of the open piece, whose speech just paused: it
// goes before any pending text asked for, and one being decoded is given up.
void LiveStream::ask_settled() {
  Job job{false, 0, {caller_.open_start, caller_.open_start + caller_.scanned * kFrameSamples}, {}};
  job.settled = true;
  take_audio(job, caller_.scanned, caller_.scanned * kFrameSamples, false);
  caller_.pending_asked_at = caller_.open.size();
  {
    std::lock_guard lock(mutex_);
    std::erase_if(shared_.jobs, [](const Job& queued) { return !queued.commit; });
    if (shared_.running_abandon && !shared_.running_settled) shared_.running_abandon->store(true);
    job.piece = shared_.open_piece;
    shared_.jobs.push_back(std::move(job));
  }
  changed_.notify_all();
}

// Asks for the open piece's pending text when enough new audio came in and
// the decoding thread has nothing else to do.
void LiveStream::ask_pending() {
  if (caller_.speech_frames == 0 || caller_.open.size() < caller_.pending_asked_at + pending_interval(caller_.pending_asked_at)) return;
  std::lock_guard lock(mutex_);
  if (shared_.busy || !shared_.jobs.empty()) return;
  caller_.pending_asked_at = caller_.open.size();
  const std::size_t from = std::min(caller_.open.size(), std::max(window_start_.load(), caller_.open_start) - caller_.open_start);
  Job job{false, shared_.open_piece, {caller_.open_start, caller_.open_start + caller_.open.size()}, {caller_.open.begin() + static_cast<std::ptrdiff_t>(from), caller_.open.end()}};
  job.audio_begin = caller_.open_start + from;
  job.audio_end = job.span.end;
  shared_.jobs.push_back(std::move(job));
  changed_.notify_all();
}

void LiveStream::post(Job job) {
  {
    std::lock_guard lock(mutex_);
    shared_.jobs.push_back(std::move(job));
  }
  changed_.notify_all();
}

void LiveStream::work() {
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [&] { return shared_.stopping || !shared_.jobs.empty(); });
    if (shared_.stopping) return;
    Job job = std::move(shared_.jobs.front());
    shared_.jobs.pop_front();
    // A pending text of a piece closed meanwhile is of no use; a settled
    // one still spares its commit the decoding.
    if (!job.commit && !job.settled && job.piece != shared_.open_piece) continue;
    shared_.busy = true;
    if (!job.commit) {
      job.abandon = std::make_shared<std::atomic<bool>>(false);
      shared_.running_abandon = job.abandon;
      shared_.running_settled = job.settled;
      shared_.running_piece = job.piece;
      shared_.running_end = job.audio_end;
    }
    lock.unlock();
    Outcome<std::string> text = text_of(job);
    lock.lock();
    shared_.running_abandon.reset();
    decode_cpu_ns_.store(thread_cpu_ns(), std::memory_order_relaxed);
    finish_job(job, std::move(text));
    shared_.busy = false;
    changed_.notify_all();
  }
}

std::string LiveStream::spelled(std::span<const std::uint32_t> tokens) const {
  std::vector<DecodedToken> decoded;
  decoded.reserve(tokens.size());
  for (auto id : tokens) decoded.push_back({id});
  return piece_text(decoded, *vocabulary_);
}

// The job's text: a commit takes the settled text of its piece when that
// text's audio holds all the commit's speech and no speech past the commit's
// end (a cut at an earlier pause) and it holds the piece's settled words;
// anything else with audio is decoded from the window's start, with the
// settled words the window's audio holds as the decoder's known opening and
// the piece's last decode as the draft.
Outcome<std::string> LiveStream::text_of(Job& job) {
  if (decoding_.window.piece != job.piece) {
    decoding_.window = Window{job.piece, job.span.begin, {}, 0, {}, {}};
    window_start_.store(job.span.begin);
  }
  const auto& settled = decoding_.window.settled;
  const auto holds_settled = [&](const std::vector<std::uint32_t>& tokens) {
    return tokens.size() >= settled.size() && std::equal(settled.begin(), settled.end(), tokens.begin());
  };
  if (job.commit && job.closing && decoding_.settled_text && decoding_.settled_piece == job.piece && decoding_.settled_end == job.audio_end &&
      holds_settled(decoding_.settled_tokens)) {
    job.figures = decoding_.settled_figures;
    job.figures.settled = true;
    return *decoding_.settled_text;
  }
  if (job.audio.empty()) return spelled(settled);
  // Audio copied before the window last moved starts earlier than it.
  if (decoding_.window.start > job.audio_begin && decoding_.window.start < job.audio_end) {
    job.audio.erase(job.audio.begin(), job.audio.begin() + static_cast<std::ptrdiff_t>(decoding_.window.start - job.audio_begin));
    job.audio_begin = decoding_.window.start;
  }
  const std::size_t opening = job.audio_begin == decoding_.window.start ? decoding_.window.opening : settled.size();
  const auto prefix = std::span(settled).subspan(opening);
  // A settled text is what a finish of the same audio delivers, so it is
  // decoded without a draft: it is then the text of that audio decoded
  // alone, the whole recording's to its commas. Pending texts (shown
  // only) and a finish whose speech went on past the settled pause take
  // the draft and decode step by step only what the new audio changed.
  const bool drafted = decoding_.draft_piece == job.piece && !job.settled && holds_settled(decoding_.draft);
  const std::span<const std::uint32_t> draft =
      drafted ? std::span<const std::uint32_t>(decoding_.draft).subspan(settled.size()) : std::span<const std::uint32_t>();
  const auto started = std::chrono::steady_clock::now();
  auto decoded = decode_(job.audio, job.abandon.get(), draft, prefix);
  if (!decoded) return std::unexpected(decoded.error());
  auto heard = settled;
  heard.insert(heard.end(), decoded->begin(), decoded->end());
  auto& f = job.figures;
  f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  f.audio = job.audio_end - job.audio_begin;
  f.window = job.audio_begin - job.span.begin;
  f.prefix = prefix.size();
  f.draft_audio = drafted ? decoding_.draft_end - job.audio_begin : 0;
  f.drafted = draft.size();
  while (f.reused < draft.size() && f.reused < decoded->size() && draft[f.reused] == (*decoded)[f.reused]) ++f.reused;
  f.tokens = decoded->size();
  // A decode given up still gives the tokens it had, the start of a later
  // text of the piece; they are the draft when there are more of them.
  const bool given_up = !job.commit && job.abandon->load();
  if (!job.commit && (!given_up || decoding_.draft_piece != job.piece || heard.size() > decoding_.draft.size())) {
    decoding_.draft_piece = job.piece;
    decoding_.draft_end = job.audio_end;
    decoding_.draft = heard;
  }
  if (job.settled) job.heard = heard;
  const bool ran_on = prefix.size() + decoded->size() >= token_limit(job.audio.size());
  if (!job.commit && !job.closing && !given_up && !ran_on) settle(job, heard);
  if (!job.commit) {
    job.settled_words = spelled(decoding_.window.settled);
    job.rest = spelled(std::span(heard).subspan(decoding_.window.settled.size()));
  }
  return spelled(heard);
}

// A pending decode of audio whose speech goes on: once the piece is past the
// first cut length, the words it and the one before agree on are settled,
// and the window is cut back once it is long.
void LiveStream::settle(const Job& job, const std::vector<std::uint32_t>& heard) {
  auto& w = decoding_.window;
  const bool cuttable = job.audio_end - job.span.begin > kFirstCutSamples;
  if (cuttable && !w.previous.empty()) {
    const std::size_t agreed = agreed_tokens(w.previous, heard, *vocabulary_, kSettledWordsAfter);
    if (agreed > w.settled.size()) w.settled.assign(heard.begin(), heard.begin() + static_cast<std::ptrdiff_t>(agreed));
  }
  w.previous = heard;
  w.reaches.push_back({job.audio_end, heard});
  if (!cuttable || job.audio_end - w.start <= kWindowLimitSamples) return;
  const auto cut = [&](std::size_t reach_end, std::size_t opening, bool forced) {
    w.start = reach_end - kWindowMarginSamples;
    w.opening = opening;
    std::erase_if(w.reaches, [&](const Reach& r) { return r.audio_end <= w.start; });
    window_start_.store(w.start);
    char line[200];
    std::snprintf(line, sizeof line, "live stream window from %.2fs of the piece on, after %zu known of %zu settled tokens%s",
                  static_cast<double>(w.start - job.span.begin) / kSampleRate, w.settled.size() - w.opening, w.settled.size(),
                  forced ? " (cut at the length bound, no decodes agreeing)" : "");
    log_message(TRANSCRIBE_LOG_DEBUG, line);
  };
  // The newest earlier decode at least the context's length before this one
  // and past the window's start.
  const auto usable = [&](const Reach& reach) {
    return reach.audio_end + kWindowContextSamples <= job.audio_end && reach.audio_end > w.start + kWindowMarginSamples;
  };
  for (auto reach = w.reaches.rbegin(); reach != w.reaches.rend(); ++reach) {
    if (!usable(*reach)) continue;
    if (const auto opening = window_opening(*reach, w.settled, *vocabulary_, kWindowContextWords)) {
      cut(reach->audio_end, *opening, false);
      return;
    }
  }
  if (job.audio_end - w.start <= kWindowBoundSamples) return;
  for (auto reach = w.reaches.rbegin(); reach != w.reaches.rend(); ++reach) {
    if (!usable(*reach)) continue;
    const auto opening = forced_opening(*reach, w.settled, *vocabulary_);
    if (!opening || *opening < w.opening) continue;
    w.settled = reach->tokens;
    cut(reach->audio_end, *opening, true);
    return;
  }
}

// What the finish had left to do once the speech ended: nothing (the
// settled text held all of it), or one decode of the open piece of which the
// draft from an earlier decode gave some tokens; and how long it waited.
void LiveStream::report_finish(const DecodeFigures& f, double waited) {
  const auto seconds_of = [](std::size_t samples) { return static_cast<double>(samples) / kSampleRate; };
  char line[400];
  std::snprintf(line, sizeof line,
                "live stream finish after %.0fms: %s %.2fs of audio decoded in %.0fms, %zu of its %zu tokens from the "
                "draft of %zu tokens (the decode of its first %.2fs), %zu decoded step by step; from %.2fs of the piece on, "
                "after %zu known tokens",
                waited * 1000.0, f.settled ? "reused the settled text," : "decoded the open piece,", seconds_of(f.audio),
                f.seconds * 1000.0, f.reused, f.tokens, f.drafted, seconds_of(f.draft_audio), f.tokens - f.reused,
                seconds_of(f.window), f.prefix);
  log_message(TRANSCRIBE_LOG_DEBUG, line);
}

// Under the lock: the decoded text goes where the job says.
void LiveStream::finish_job(const Job& job, Outcome<std::string> text) {
  // What the finish waited for: the last commit after it that took or
  // decoded audio (the open piece's, or that of a piece closed at its pause).
  const bool took_audio = job.figures.settled || job.figures.audio > 0;
  if (job.commit && shared_.finalizing && (took_audio || (job.last && !shared_.finish_figures))) shared_.finish_figures = job.figures;
  if (!text && !shared_.failed) shared_.failed = text.error();
  if (job.commit) {
    if (text && !text->empty()) {
      shared_.committed += (shared_.committed.empty() ? "" : " ") + *text;
      ++shared_.committed_version;
    }
    shared_.committed_samples = job.span.end;
    shared_.open_settled.clear();
    if (!shared_.pending.empty()) {
      shared_.pending.clear();
      ++shared_.pending_version;
    }
  } else if (text && !job.abandon->load()) {
    if (job.settled) {
      decoding_.settled_piece = job.piece;
      decoding_.settled_end = job.audio_end;
      decoding_.settled_text = *text;
      decoding_.settled_tokens = job.heard;
      decoding_.settled_figures = job.figures;
    }
    if (!shared_.finalizing && job.piece == shared_.open_piece) {
      if (job.settled_words != shared_.open_settled) {
        shared_.open_settled = job.settled_words;
        shared_.committed_samples = std::max(shared_.committed_samples, window_start_.load());
        ++shared_.committed_version;
      }
      if (job.rest != shared_.pending) {
        shared_.pending = job.rest;
        ++shared_.pending_version;
      }
    }
  }
}

Outcome<StreamFigures> LiveStream::finalize() {
  if (caller_.finalized) return failure(TRANSCRIBE_ERR_INVALID_STATE, "the stream is finalized");
  caller_.finalized = true;
  std::optional<Job> last;
  std::size_t waited_for = 0;  // decodes queued or running once the finish has decided
  if (!caller_.open.empty()) {
    last = Job{true, 0, {caller_.open_start, caller_.received}, {}};
    last->last = true;
    if (caller_.speech_frames > 0 || detector_ == nullptr) take_audio(*last, caller_.scanned, caller_.open.size(), true);
    caller_.open.clear();
  }
  {
    // Pending texts asked for or being decoded are of no use any more,
    // unless one is the settled text of the very audio left to decode, or
    // of a piece closed at its pause whose commit waits for it (on a slow
    // processor the settled decode can outlast the pause that closes the
    // piece, and the commit would decode the whole piece again).
    std::lock_guard lock(mutex_);
    shared_.finalizing = true;
    std::vector<std::pair<std::size_t, std::size_t>> closed;  // piece and audio end of each commit that can take a settled text
    for (const auto& job : shared_.jobs)
      if (job.commit && job.closing) closed.emplace_back(job.piece, job.audio_end);
    const auto useful = [&](bool settled, std::size_t piece, std::size_t end) {
      if (!settled) return false;
      if (last && end == last->audio_end) return true;
      return std::ranges::find(closed, std::pair{piece, end}) != closed.end();
    };
    std::erase_if(shared_.jobs, [&](const Job& job) { return !job.commit && !useful(job.settled, job.piece, job.audio_end); });
    if (shared_.running_abandon && !useful(shared_.running_settled, shared_.running_piece, shared_.running_end)) shared_.running_abandon->store(true);
    if (last) {
      last->piece = shared_.open_piece++;
      shared_.jobs.push_back(std::move(*last));
    }
    waited_for = shared_.jobs.size() + (shared_.busy ? 1 : 0);
  }
  changed_.notify_all();
  log_message(TRANSCRIBE_LOG_DEBUG, "live stream finish asked: " + std::to_string(waited_for) + " decode(s) to wait for");
  const auto waiting = std::chrono::steady_clock::now();
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return shared_.jobs.empty() && !shared_.busy; });
  if (shared_.finish_figures) report_finish(*shared_.finish_figures, std::chrono::duration<double>(std::chrono::steady_clock::now() - waiting).count());
  shared_.committed_samples = caller_.received;
  if (shared_.failed) return std::unexpected(*shared_.failed);
  lock.unlock();
  return figures();
}

void LiveStream::wait_until_idle() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return shared_.jobs.empty() && !shared_.busy; });
}

StreamFigures LiveStream::figures() {
  std::lock_guard lock(mutex_);
  StreamFigures f;
  f.committed_changed = shared_.committed_version != caller_.reported_committed;
  f.pending_changed = shared_.pending_version != caller_.reported_pending;
  caller_.reported_committed = shared_.committed_version;
  caller_.reported_pending = shared_.pending_version;
  if (f.committed_changed || f.pending_changed) ++caller_.revision;
  f.state = caller_.finalized ? 2 : 1;
  f.revision = caller_.revision;
  f.input_received_ms = ms_of(caller_.received);
  f.committed_audio_ms = ms_of(shared_.committed_samples);
  f.buffered_ms = static_cast<std::uint64_t>(f.input_received_ms - f.committed_audio_ms);
  f.decode_cpu_ms = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(decode_cpu_ns_.load(std::memory_order_relaxed) / 1'000'000, UINT32_MAX));
  return f;
}

StreamTexts LiveStream::texts() {
  std::lock_guard lock(mutex_);
  caller_.committed_copy = shared_.committed;
  if (!shared_.open_settled.empty()) caller_.committed_copy += (caller_.committed_copy.empty() ? "" : " ") + shared_.open_settled;
  caller_.pending_copy = (caller_.committed_copy.empty() || shared_.pending.empty()) ? shared_.pending : " " + shared_.pending;
  caller_.text_copy = caller_.committed_copy + caller_.pending_copy;
  return {caller_.text_copy, caller_.committed_copy, caller_.pending_copy, caller_.revision};
}

}  // namespace parlavo::transcribe_engine
