#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/transcribe/src/agreement.hpp"
#include "engine/transcribe/src/failure.hpp"
#include "engine/transcribe/src/recogniser.hpp"
#include "engine/transcribe/src/segmenter.hpp"
#include "engine/transcribe/src/vocabulary.hpp"
#include "runtime/named_thread.hpp"

namespace parlavo::transcribe_engine {

struct StreamFigures {
  std::uint32_t state = 1;  // 1 streaming, 2 finalized
  std::uint32_t revision = 0;
  std::int64_t input_received_ms = 0;
  std::int64_t committed_audio_ms = 0;
  std::uint64_t buffered_ms = 0;
  bool committed_changed = false;
  bool pending_changed = false;
  std::uint32_t decode_cpu_ms = 0;  // processor time of the decoding thread so far
};

struct StreamTexts {
  const std::string& text;
  const std::string& committed;
  const std::string& pending;
  std::uint32_t revision;
};

// The open piece is decoded again for its pending text once this much new
// audio (about half a second) has come in since the last time.
inline constexpr std::size_t kPendingEverySamples = 8192;
// Before the first cut (`kFirstCutSamples`), a pending text settles nothing
// and nothing shows it: it serves only as the draft of a finish released
// while the speech goes on. There the next one waits for new audio of at
// least 1/`kPendingGrowthDivisor` of the piece so far: a dictation of 7.1 s
// was decoded again every half second, 54 s of audio in all (two seconds
// of processor on the light tier), where this decodes 34 s. From
// `kPendingSteadySamples` before the first cut on, the pending texts come
// every `kPendingEverySamples` again, so the decodes that speech without a
// pause is settled by agreement (and its window cut) are the same.
inline constexpr std::size_t kPendingGrowthDivisor = 4;
inline constexpr std::size_t kPendingSteadySamples = 2 * kSampleRate;
// New audio the open piece of `open` samples needs before its next pending
// text.
std::size_t pending_interval(std::size_t open);
inline constexpr std::uint32_t kDefaultCommitPauseMs = 600;
// Once speech has paused for `kSettlePauseFrames` frames, the open piece so
// far is decoded at once (a settled text), as audio whose speech is over
// (`closing_cut`, `with_closing_quiet`). A commit or the finalize of that
// piece decodes its audio cut and closed alike, which while no speech came
// after the pause is the settled audio itself: it takes the settled text
// instead of decoding again, so a finalize soon after the end of speech
// mostly finds its text decoded already, and that text is the one of the
// whole recording.
//
// Speech that goes on without a pause is settled word by word once the open
// piece is longer than `kFirstCutSamples`: each pending decode is compared
// with the one before (`agreed_tokens`), and the words both give, followed
// in both by `kSettledWordsAfter` more, are committed. A shorter piece (an
// ordinary dictation) is decoded whole every time, so its text is the one
// of the whole recording: a window cut inside a sentence of a few seconds
// changes its words and marks.
// Once the audio decoded is longer than `kWindowLimitSamples`, it is cut
// back to `kWindowMarginSamples` before where an earlier decode ended, at
// least `kWindowContextSamples` before the newest one (`window_opening`):
// the settled words from the last one that decode heard open the decoder's
// text as known, so the words after them, their capitals and punctuation
// are decoded as the continuation of the sentence. A finish then decodes
// the window, not the whole piece.
// Where no two decodes agree for long (a garbled stretch), the window would
// grow without bound and the finish decode all of it: once it is longer
// than `kWindowBoundSamples`, the words of the newest earlier decode that a
// cut may go behind are settled as it heard them (`forced_opening`), and the
// window cut there, so the work after the release stays bounded.
// A decode that ran to the token limit (the decoder repeating itself) is
// no evidence: it settles nothing and is no place to cut at.
// Word times come from the decodes themselves: the words a decode of the
// audio up to some point heard are the ones spoken by then (the model
// gives no finer times).
inline constexpr std::size_t kFirstCutSamples = 10 * kSampleRate;
inline constexpr std::size_t kSettledWordsAfter = 1;
inline constexpr std::size_t kWindowLimitSamples = 3 * kSampleRate;
inline constexpr std::size_t kWindowContextSamples = 3 * kSampleRate / 2;
inline constexpr std::size_t kWindowContextWords = 3;
inline constexpr std::size_t kWindowMarginSamples = kSampleRate / 4;
inline constexpr std::size_t kWindowBoundSamples = 8 * kSampleRate;

// A stream of audio recognised piece by piece. The voice detector judges
// the frames as they arrive; the open piece closes at a pause of the commit
// length after speech (or at the length limit, at its best pause), and its
// text is then decoded and committed. While a piece is open it is decoded
// again every ~0.5 s of new audio for the pending text, and once more when
// its speech pauses.
// All decoding runs on the stream's own thread, so feeding never waits for
// it; texts appear in later updates.
class LiveStream {
 public:
  // The tokens of one piece of audio after its known `prefix`; `abandon`,
  // `draft` and `prefix` as for Recogniser::decode.
  using PieceDecoder =
      std::function<Outcome<std::vector<std::uint32_t>>(std::span<const float>, const std::atomic<bool>* abandon,
                                                        std::span<const std::uint32_t> draft,
                                                        std::span<const std::uint32_t> prefix)>;
  // The recogniser's tokens for a piece.
  static PieceDecoder decoder(std::shared_ptr<const Recogniser> recogniser);

  // Texts are spelled with `vocabulary`. `detector` may be null: pieces
  // then close only at the length limit.
  LiveStream(PieceDecoder decoder, std::shared_ptr<const Vocabulary> vocabulary, std::unique_ptr<SpeechDetector> detector,
             std::uint32_t commit_pause_ms);
  ~LiveStream();
  LiveStream(const LiveStream&) = delete;
  LiveStream& operator=(const LiveStream&) = delete;

  Outcome<StreamFigures> feed(std::span<const float> samples);
  // Commits the open piece, waits for every decode and ends the stream; a
  // decode that failed during the stream fails the finalize.
  Outcome<StreamFigures> finalize();
  bool finalized() const { return caller_.finalized; }
  // Waits until every decode asked for so far is done: a replay that
  // waits here after each feed decodes alike on a fast and a slow machine.
  void wait_until_idle();
  StreamTexts texts();

 private:
  // What one decode did, for the finish's debug line.
  struct DecodeFigures {
    bool settled = false;         // the finish took the settled text
    std::size_t audio = 0;        // samples decoded
    std::size_t draft_audio = 0;  // samples of the decode the draft came from
    std::size_t drafted = 0;      // tokens of the draft
    std::size_t reused = 0;       // of them, the ones that stood
    std::size_t tokens = 0;       // of the result
    std::size_t prefix = 0;       // tokens known before the decode
    std::size_t window = 0;       // samples of the piece before the audio decoded
    double seconds = 0.0;
  };
  struct Job {
    bool commit = false;  // else: pending text of the open piece
    std::uint64_t piece = 0;
    SampleSpan span;
    std::vector<float> audio;  // empty: nothing to decode (no speech)
    std::size_t audio_begin = 0;  // where the audio starts
    // A pending text of all the piece's speech so far (its speech paused).
    bool settled = false;
    std::size_t audio_end = 0;  // where the audio decoded ends (without the closing quiet)
    bool closing = false;       // decoded as audio whose speech is over
    bool last = false;           // the finalize's commit
    DecodeFigures figures{};
    std::shared_ptr<std::atomic<bool>> abandon = nullptr;  // of a pending text being decoded
    // Of a pending text: the piece's words settled so far, and the rest.
    std::string settled_words{};
    std::string rest{};
    std::vector<std::uint32_t> heard{};  // the tokens of a settled text, from the piece's start
  };
  // The decoding thread's own: what of the open piece is settled and where
  // its decodes start.
  struct Window {
    std::uint64_t piece = 0;
    std::size_t start = 0;                // sample where its audio starts
    std::vector<std::uint32_t> settled;   // the piece's settled words
    std::size_t opening = 0;              // of them, the first the window's audio holds
    std::vector<std::uint32_t> previous;  // the last pending decode, from the piece's start
    std::deque<Reach> reaches;            // pending decodes since the window's start
  };

  Outcome<void> judge(std::span<const float> samples);
  void scan_frames();
  void close_piece(std::size_t frames, bool speech);
  // The open piece's first `samples` (of `frames` judged frames) as its
  // job decodes them.
  void take_audio(Job& job, std::size_t frames, std::size_t samples, bool ended) const;
  void ask_settled();
  Outcome<std::string> text_of(Job& job);
  std::string spelled(std::span<const std::uint32_t> tokens) const;
  void settle(const Job& job, const std::vector<std::uint32_t>& heard);
  static void report_finish(const DecodeFigures& figures, double waited);
  void ask_pending();
  void post(Job job);
  void work();
  void finish_job(const Job& job, Outcome<std::string> text);
  StreamFigures figures();

  PieceDecoder decode_;
  std::shared_ptr<const Vocabulary> vocabulary_;
  std::unique_ptr<SpeechDetector> detector_;
  std::size_t commit_pause_frames_;

  // Touched only by the caller's thread (feed, finalize, texts).
  struct CallerSide {
    std::vector<float> open;           // samples of the open piece
    std::vector<float> probabilities;  // per complete frame of the open piece
    std::size_t undetected = 0;        // samples of an incomplete frame, without a detector
    std::size_t open_start = 0;
    std::size_t received = 0;
    std::size_t scanned = 0;  // frames of the open piece looked at
    std::size_t speech_frames = 0;
    std::size_t trailing_pause = 0;
    std::size_t pending_asked_at = 0;
    std::uint64_t reported_committed = 0;
    std::uint64_t reported_pending = 0;
    std::uint32_t revision = 0;
    bool finalized = false;
    std::string text_copy;
    std::string committed_copy;
    std::string pending_copy;
  };
  // Shared by both threads: touched only under `mutex_`.
  struct Shared {
    std::deque<Job> jobs;
    bool busy = false;
    bool stopping = false;
    std::uint64_t open_piece = 0;
    std::string committed;
    std::string open_settled;  // the open piece's settled words
    std::string pending;
    std::size_t committed_samples = 0;
    std::uint64_t committed_version = 0;
    std::uint64_t pending_version = 0;
    std::optional<Failure> failed;
    // Set by the finalize: pending texts are no longer shown.
    bool finalizing = false;
    // The pending text being decoded: how to give it up, and what it covers.
    std::shared_ptr<std::atomic<bool>> running_abandon;
    bool running_settled = false;
    std::size_t running_piece = 0;
    std::size_t running_end = 0;  // of its audio
    std::optional<DecodeFigures> finish_figures;
  };
  // Touched only by the decoding thread.
  struct DecodingSide {
    // The last settled text with its piece and the end of its audio.
    std::uint64_t settled_piece = 0;
    std::size_t settled_end = 0;
    std::optional<std::string> settled_text;
    std::vector<std::uint32_t> settled_tokens;
    DecodeFigures settled_figures;
    // The tokens of the open piece's last decode that was not given up, and
    // how much of its audio that decode had. Each later decode of the piece
    // takes them as its draft, so it decodes step by step only what the new
    // audio changed.
    std::uint64_t draft_piece = 0;
    std::vector<std::uint32_t> draft;
    std::size_t draft_end = 0;
    Window window;
  };

  CallerSide caller_;
  std::mutex mutex_;
  std::condition_variable changed_;
  Shared shared_;
  DecodingSide decoding_;
  // The decoding thread's processor time, in nanoseconds, as of its last
  // finished job.
  std::atomic<std::uint64_t> decode_cpu_ns_{0};
  // Where the open piece's window starts, for the caller's side to copy
  // audio from (it may be behind; the decoding thread cuts further).
  std::atomic<std::size_t> window_start_{0};
  // Last: it starts running once everything above is made.
  NamedThread worker_;
};

}  // namespace parlavo::transcribe_engine
