#include "engine/transcribe/src/live_stream.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "engine/transcribe/src/log_sink.hpp"
#include "engine/transcribe/src/transcript.hpp"

namespace parlavo::transcribe_engine {
namespace {

constexpr std::size_t kFrameMs = kFrameSamples * 1000 / kSampleRate;

}  // namespace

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
      worker_([this] { work(); }) {}

LiveStream::~LiveStream() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    jobs_.clear();
  }
  changed_.notify_all();
  if (worker_.joinable()) worker_.join();
}

Outcome<StreamFigures> LiveStream::feed(std::span<const float> samples) {
  if (finalized_) return failure(TRANSCRIBE_ERR_INVALID_STATE, "the stream is finalized");
  if (auto judged = judge(samples); !judged) return std::unexpected(judged.error());
  open_.insert(open_.end(), samples.begin(), samples.end());
  received_ += samples.size();
  scan_frames();
  ask_pending();
  return figures();
}

// Speech probabilities of the frames `samples` completes; without a
// detector every frame counts as speech.
Outcome<void> LiveStream::judge(std::span<const float> samples) {
  if (detector_) return detector_->feed(samples, probabilities_);
  undetected_ += samples.size();
  for (; undetected_ >= kFrameSamples; undetected_ -= kFrameSamples) probabilities_.push_back(1.0F);
  return {};
}

// Looks at the frames judged since the last call and closes the open piece
// where a pause, the lead-in limit or the length limit says so, and asks
// for the settled text once the speech pauses.
void LiveStream::scan_frames() {
  while (scanned_ < probabilities_.size()) {
    const float probability = probabilities_[scanned_++];
    if (probability >= kSpeechProbability) ++speech_frames_;
    trailing_pause_ = probability < kPauseProbability ? trailing_pause_ + 1 : 0;
    const std::size_t length = scanned_ * kFrameSamples;
    // The length limit is the window's: the piece's settled words before
    // it are decoded no more.
    const std::size_t window = std::min(scanned_, (std::max(window_start_.load(), open_start_) - open_start_) / kFrameSamples);
    if (speech_frames_ > 0 && trailing_pause_ >= commit_pause_frames_) {
      close_piece(scanned_, true);
    } else if (speech_frames_ == 0 && length >= 2 * kLeadSamples) {
      // As `lead_in_start` cuts a whole recording.
      close_piece(scanned_ - kLeadSamples / kFrameSamples, false);
    } else if ((scanned_ - window) * kFrameSamples >= kMaxSegmentSamples) {
      auto cut = pause_cut(probabilities_, window + (scanned_ - window) / 2, scanned_);
      const std::size_t frames = cut.value_or(scanned_);
      close_piece(frames, has_speech(probabilities_, {0, frames * kFrameSamples}));
    } else if (speech_frames_ > 0 && trailing_pause_ == kSettlePauseFrames) {
      ask_settled();
    }
  }
}

void LiveStream::take_audio(Job& job, std::size_t frames, std::size_t samples, bool ended) const {
  const auto cut = closing_cut(std::span(probabilities_).first(frames), samples);
  const std::size_t from = std::min(cut.end, std::max(window_start_.load(), open_start_) - open_start_);
  const auto audio = std::span(open_).first(cut.end).subspan(from);
  job.audio_begin = open_start_ + from;
  job.audio_end = open_start_ + cut.end;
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
  Job job{true, 0, {open_start_, open_start_ + samples}, {}};
  if (speech) take_audio(job, frames, samples, false);
  open_.erase(open_.begin(), open_.begin() + static_cast<std::ptrdiff_t>(samples));
  probabilities_.erase(probabilities_.begin(), probabilities_.begin() + static_cast<std::ptrdiff_t>(frames));
  open_start_ += samples;
  scanned_ -= frames;
  speech_frames_ = 0;
  trailing_pause_ = 0;
  for (std::size_t f = 0; f < scanned_; ++f) {
    if (probabilities_[f] >= kSpeechProbability) ++speech_frames_;
    trailing_pause_ = probabilities_[f] < kPauseProbability ? trailing_pause_ + 1 : 0;
  }
  pending_asked_at_ = 0;
  {
    std::lock_guard lock(mutex_);
    job.piece = open_piece_++;
  }
  post(std::move(job));
}

// Asks for the settled text of the open piece, whose speech just paused: it
// goes before any pending text asked for, and one being decoded is given up.
void LiveStream::ask_settled() {
  Job job{false, 0, {open_start_, open_start_ + scanned_ * kFrameSamples}, {}};
  job.settled = true;
  take_audio(job, scanned_, scanned_ * kFrameSamples, false);
  pending_asked_at_ = open_.size();
  {
    std::lock_guard lock(mutex_);
    std::erase_if(jobs_, [](const Job& queued) { return !queued.commit; });
    if (running_abandon_ && !running_settled_) running_abandon_->store(true);
    job.piece = open_piece_;
    jobs_.push_back(std::move(job));
  }
  changed_.notify_all();
}

// Asks for the open piece's pending text when enough new audio came in and
// the decoding thread has nothing else to do.
void LiveStream::ask_pending() {
  if (speech_frames_ == 0 || open_.size() < pending_asked_at_ + kPendingEverySamples) return;
  std::lock_guard lock(mutex_);
  if (busy_ || !jobs_.empty()) return;
  pending_asked_at_ = open_.size();
  const std::size_t from = std::min(open_.size(), std::max(window_start_.load(), open_start_) - open_start_);
  Job job{false, open_piece_, {open_start_, open_start_ + open_.size()}, {open_.begin() + static_cast<std::ptrdiff_t>(from), open_.end()}};
  job.audio_begin = open_start_ + from;
  job.audio_end = job.span.end;
  jobs_.push_back(std::move(job));
  changed_.notify_all();
}

void LiveStream::post(Job job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  changed_.notify_all();
}

void LiveStream::work() {
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
    if (stopping_) return;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    // A pending text of a piece closed meanwhile is of no use; a settled
    // one still spares its commit the decoding.
    if (!job.commit && !job.settled && job.piece != open_piece_) continue;
    busy_ = true;
    if (!job.commit) {
      job.abandon = std::make_shared<std::atomic<bool>>(false);
      running_abandon_ = job.abandon;
      running_settled_ = job.settled;
      running_piece_ = job.piece;
      running_end_ = job.audio_end;
    }
    lock.unlock();
    Outcome<std::string> text = text_of(job);
    lock.lock();
    running_abandon_.reset();
    finish_job(job, std::move(text));
    busy_ = false;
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
  if (window_.piece != job.piece) {
    window_ = Window{job.piece, job.span.begin, {}, 0, {}, {}};
    window_start_.store(job.span.begin);
  }
  const auto& settled = window_.settled;
  const auto holds_settled = [&](const std::vector<std::uint32_t>& tokens) {
    return tokens.size() >= settled.size() && std::equal(settled.begin(), settled.end(), tokens.begin());
  };
  if (job.commit && job.closing && settled_text_ && settled_piece_ == job.piece && settled_end_ == job.audio_end &&
      holds_settled(settled_tokens_)) {
    job.figures = settled_figures_;
    job.figures.settled = true;
    return *settled_text_;
  }
  if (job.audio.empty()) return spelled(settled);
  // Audio copied before the window last moved starts earlier than it.
  if (window_.start > job.audio_begin && window_.start < job.audio_end) {
    job.audio.erase(job.audio.begin(), job.audio.begin() + static_cast<std::ptrdiff_t>(window_.start - job.audio_begin));
    job.audio_begin = window_.start;
  }
  const std::size_t opening = job.audio_begin == window_.start ? window_.opening : settled.size();
  const auto prefix = std::span(settled).subspan(opening);
  // A settled text is what a finish of the same audio delivers, so it is
  // decoded without a draft: it is then the text of that audio decoded
  // alone, the whole recording's to its commas. Pending texts (shown
  // only) and a finish whose speech went on past the settled pause take
  // the draft and decode step by step only what the new audio changed.
  const bool drafted = draft_piece_ == job.piece && !job.settled && holds_settled(draft_);
  const std::span<const std::uint32_t> draft =
      drafted ? std::span<const std::uint32_t>(draft_).subspan(settled.size()) : std::span<const std::uint32_t>();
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
  f.draft_audio = drafted ? draft_end_ - job.audio_begin : 0;
  f.drafted = draft.size();
  while (f.reused < draft.size() && f.reused < decoded->size() && draft[f.reused] == (*decoded)[f.reused]) ++f.reused;
  f.tokens = decoded->size();
  // A decode given up still gives the tokens it had, the start of a later
  // text of the piece; they are the draft when there are more of them.
  const bool given_up = !job.commit && job.abandon->load();
  if (!job.commit && (!given_up || draft_piece_ != job.piece || heard.size() > draft_.size())) {
    draft_piece_ = job.piece;
    draft_end_ = job.audio_end;
    draft_ = heard;
  }
  if (job.settled) job.heard = heard;
  const bool ran_on = prefix.size() + decoded->size() >= token_limit(job.audio.size());
  if (!job.commit && !job.closing && !given_up && !ran_on) settle(job, heard);
  if (!job.commit) {
    job.settled_words = spelled(window_.settled);
    job.rest = spelled(std::span(heard).subspan(window_.settled.size()));
  }
  return spelled(heard);
}

// A pending decode of audio whose speech goes on: once the piece is past the
// first cut length, the words it and the one before agree on are settled,
// and the window is cut back once it is long.
void LiveStream::settle(const Job& job, const std::vector<std::uint32_t>& heard) {
  auto& w = window_;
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
  if (job.commit && finalizing_ && (took_audio || (job.last && !finish_figures_))) finish_figures_ = job.figures;
  if (!text && !failed_) failed_ = text.error();
  if (job.commit) {
    if (text && !text->empty()) {
      committed_ += (committed_.empty() ? "" : " ") + *text;
      ++committed_version_;
    }
    committed_samples_ = job.span.end;
    open_settled_.clear();
    if (!pending_.empty()) {
      pending_.clear();
      ++pending_version_;
    }
  } else if (text && !job.abandon->load()) {
    if (job.settled) {
      settled_piece_ = job.piece;
      settled_end_ = job.audio_end;
      settled_text_ = *text;
      settled_tokens_ = job.heard;
      settled_figures_ = job.figures;
    }
    if (!finalizing_ && job.piece == open_piece_) {
      if (job.settled_words != open_settled_) {
        open_settled_ = job.settled_words;
        committed_samples_ = std::max(committed_samples_, window_start_.load());
        ++committed_version_;
      }
      if (job.rest != pending_) {
        pending_ = job.rest;
        ++pending_version_;
      }
    }
  }
}

Outcome<StreamFigures> LiveStream::finalize() {
  if (finalized_) return failure(TRANSCRIBE_ERR_INVALID_STATE, "the stream is finalized");
  finalized_ = true;
  std::optional<Job> last;
  std::size_t waited_for = 0;  // decodes queued or running once the finish has decided
  if (!open_.empty()) {
    last = Job{true, 0, {open_start_, received_}, {}};
    last->last = true;
    if (speech_frames_ > 0 || detector_ == nullptr) take_audio(*last, scanned_, open_.size(), true);
    open_.clear();
  }
  {
    // Pending texts asked for or being decoded are of no use any more,
    // unless one is the settled text of the very audio left to decode, or
    // of a piece closed at its pause whose commit waits for it (on a slow
    // processor the settled decode can outlast the pause that closes the
    // piece, and the commit would decode the whole piece again).
    std::lock_guard lock(mutex_);
    finalizing_ = true;
    std::vector<std::pair<std::size_t, std::size_t>> closed;  // piece and audio end of each commit that can take a settled text
    for (const auto& job : jobs_)
      if (job.commit && job.closing) closed.emplace_back(job.piece, job.audio_end);
    const auto useful = [&](bool settled, std::size_t piece, std::size_t end) {
      if (!settled) return false;
      if (last && end == last->audio_end) return true;
      return std::ranges::find(closed, std::pair{piece, end}) != closed.end();
    };
    std::erase_if(jobs_, [&](const Job& job) { return !job.commit && !useful(job.settled, job.piece, job.audio_end); });
    if (running_abandon_ && !useful(running_settled_, running_piece_, running_end_)) running_abandon_->store(true);
    if (last) {
      last->piece = open_piece_++;
      jobs_.push_back(std::move(*last));
    }
    waited_for = jobs_.size() + (busy_ ? 1 : 0);
  }
  changed_.notify_all();
  log_message(TRANSCRIBE_LOG_DEBUG, "live stream finish asked: " + std::to_string(waited_for) + " decode(s) to wait for");
  const auto waiting = std::chrono::steady_clock::now();
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return jobs_.empty() && !busy_; });
  if (finish_figures_) report_finish(*finish_figures_, std::chrono::duration<double>(std::chrono::steady_clock::now() - waiting).count());
  committed_samples_ = received_;
  if (failed_) return std::unexpected(*failed_);
  lock.unlock();
  return figures();
}

void LiveStream::wait_until_idle() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return jobs_.empty() && !busy_; });
}

StreamFigures LiveStream::figures() {
  std::lock_guard lock(mutex_);
  StreamFigures f;
  f.committed_changed = committed_version_ != reported_committed_;
  f.pending_changed = pending_version_ != reported_pending_;
  reported_committed_ = committed_version_;
  reported_pending_ = pending_version_;
  if (f.committed_changed || f.pending_changed) ++revision_;
  f.state = finalized_ ? 2 : 1;
  f.revision = revision_;
  f.input_received_ms = ms_of(received_);
  f.committed_audio_ms = ms_of(committed_samples_);
  f.buffered_ms = static_cast<std::uint64_t>(f.input_received_ms - f.committed_audio_ms);
  return f;
}

StreamTexts LiveStream::texts() {
  std::lock_guard lock(mutex_);
  committed_copy_ = committed_;
  if (!open_settled_.empty()) committed_copy_ += (committed_copy_.empty() ? "" : " ") + open_settled_;
  pending_copy_ = (committed_copy_.empty() || pending_.empty()) ? pending_ : " " + pending_;
  text_copy_ = committed_copy_ + pending_copy_;
  return {text_copy_, committed_copy_, pending_copy_, revision_};
}

}  // namespace parlavo::transcribe_engine
