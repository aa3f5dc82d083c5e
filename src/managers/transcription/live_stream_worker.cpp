/*
 * Feeds the speech of a running dictation into an engine stream on a worker thread and turns the
 * finalize into the dictation's text. start_stream claims the worker slot and spawns the thread,
 * which borrows the engine, begins a stream and works through its channel until a Finalize, a
 * Cancel or the closing of the channel. The stream runs on the borrowed engine's session, so it
 * has to be gone before the engine is handed back, and the answer is sent after that. Figures
 * gathered on the way serve the log alone.
 */
#include "managers/transcription/live_stream_worker.hpp"

#include <time.h>

#include <fmt/format.h>

#include "managers/transcription/live_worker.hpp"
#include "managers/transcription/run_log.hpp"
#include "managers/transcription/transcription_manager.hpp"
#include "runtime/log.hpp"
#include "settings/settings_store.hpp"

namespace parlavo::transcription {
namespace {

constexpr auto kPerfInterval = std::chrono::seconds(5);

// The calling thread's processor time in seconds.
double thread_cpu_seconds() {
  timespec now{};
  // A failing clock yields 0; the value is used for a log line and nothing else depends on it.
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) return 0.0;
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The figures the stream worker keeps for its log lines.
struct StreamFigures {
  double compute_seconds = 0;
  std::uint64_t frames_fed = 0;
  std::uint64_t samples_fed = 0;
  std::uint64_t text_updates = 0;
  // The latest successful update. A failed feed or finalize leaves the previous one here, so the
  // summary may then describe an earlier state.
  transcribe_cpp::StreamUpdate last{};

  double streamed_seconds() const { return static_cast<double>(samples_fed) / kSampleRate; }
  // Audio seconds per compute second, so higher is faster: 10 s of audio in 2 s of compute gives
  // 5.0. Before any compute time is counted it is 0 instead of a division by zero.
  double real_time_factor() const { return compute_seconds > 0 ? streamed_seconds() / compute_seconds : 0.0; }
  std::string summary() const {
    // The two audio positions are divided by 1000 to print as seconds, while the buffered amount
    // is printed in milliseconds as it comes.
    return fmt::format(
        "input_received={:.2f}s, committed_audio={:.2f}s, buffered={}ms, revision={}, {} frames fed, {} text updates",
        static_cast<double>(last.input_received) / 1000.0, static_cast<double>(last.committed_audio) / 1000.0,
        last.buffered, last.revision, frames_fed, text_updates);
  }
};

// Owns the stream for one dictation. It must be created, fed and finalized on the same thread,
// because the processor time is the difference of two readings of the calling thread's clock.
class StreamRun {
 public:
  StreamRun(TranscriptionManager& manager, transcribe_cpp::Stream stream)
      : manager_(manager),
        clock_(*manager.config().clock),
        stream_(std::move(stream)),
        perf_timer_(clock_.now()),
        cpu_at_start_(thread_cpu_seconds()) {}

  void feed(std::span<const float> block) {
    manager_.note_activity();
    ++figures_.frames_fed;
    // Counted before the engine is called, so a block whose feed fails still counts as streamed
    // audio.
    figures_.samples_fed += block.size();
    const auto start = clock_.now();
    auto update = stream_.feed(block);
    figures_.compute_seconds += std::chrono::duration<double>(clock_.now() - start).count();
    // One failed block does not end the stream: it is logged, and the worker goes on with the next
    // message.
    if (!update) {
      transcription_log()->warn("stream feed failed: {}", update.error().display());
      return;
    }
    keep(*update);
    // The observer is optional and runs on the worker's thread. Its time is not part of the
    // compute figure, which was taken above, but a slow observer delays the next block.
    if (const auto& observe = manager_.config().observe_stream) observe(stream_, *update);
    // Checked only after a successful feed, so no line appears while no speech arrives; the next
    // one comes with the first block after the interval.
    if (clock_.now() - perf_timer_ >= kPerfInterval) {
      transcription_log()->debug(
          "Live preview perf: {:.2f}s streamed audio, {:.2f}s model compute ({:.2f}x real-time), {}",
          figures_.streamed_seconds(), figures_.compute_seconds, figures_.real_time_factor(), figures_.summary());
      perf_timer_ = clock_.now();
    }
  }

  // Ends the stream and reads its text. Nothing is returned on failure, which finish_live passes
  // on as "no live result". The language stays empty even on success.
  std::optional<LiveReply> finalize() {
    const auto start = clock_.now();
    auto update = stream_.finalize();
    figures_.compute_seconds += std::chrono::duration<double>(clock_.now() - start).count();
    std::optional<LiveReply> answer;
    if (!update) {
      transcription_log()->error("stream finalize failed: {}; falling back to batch transcription",
                                 update.error().display());
    } else {
      figures_.last = *update;
      answer = LiveReply{stream_.get_text().result(), std::nullopt};
    }
    transcription_log()->info(
        "Live preview finalized in {:.2f}s model compute for {:.2f}s streamed audio ({:.2f}x real-time): {}, "
        "{} chars",
        figures_.compute_seconds, figures_.streamed_seconds(), figures_.real_time_factor(), figures_.summary(),
        answer ? answer->text.size() : 0);
    // The line above counts the time spent inside the engine's calls; the
    // stream decodes on a thread of its own meanwhile, so what the
    // dictation cost the processor is this thread's time (feeding: the
    // voice detector judges each block here) and the decoding thread's.
    const double feeding = thread_cpu_seconds() - cpu_at_start_;
    // This figure comes with the stream's updates, so after a failed finalize it is the one from
    // the last successful feed.
    const double decoding = static_cast<double>(figures_.last.decode_cpu_ms) / 1000.0;
    transcription_log()->debug(
        "Live preview threads used {:.2f}s of processor for {:.2f}s streamed audio: feeding {:.2f}s, decoding {:.2f}s",
        feeding + decoding, figures_.streamed_seconds(), feeding, decoding);
    return answer;
  }

  void cancel() { stream_.reset(true); }

 private:
  void keep(const transcribe_cpp::StreamUpdate& update) {
    figures_.last = update;
    // Updates that leave the text as it was are not counted, so this can stay far below the number
    // of frames fed.
    if (update.text_changed()) ++figures_.text_updates;
  }

  TranscriptionManager& manager_;
  const Clock& clock_;
  transcribe_cpp::Stream stream_;  // reset once more when dropped at the worker's end
  StreamFigures figures_;
  Clock::SteadyTime perf_timer_;
  double cpu_at_start_;
};

// Begins the stream on the borrowed engine; nothing when the model cannot
// stream or the begin fails.
std::optional<transcribe_cpp::Stream> begin_stream(TranscriptionManager& manager, BorrowedEngine& borrowed) {
  const auto& model = *borrowed.engine->session.model();
  const auto capabilities = model.capabilities();
  transcription_log()->info(
      "Live preview: model '{}' arch='{}' variant='{}' supports_streaming={} supports_translate={} languages={}",
      borrowed.model_id, model.arch(), model.variant(), capabilities.supports_streaming,
      capabilities.supports_translate, quoted_list(capabilities.languages));
  // Returns before a stream is begun. The caller sees the same empty result as for a failed begin
  // and reads the capability itself to tell the two apart.
  if (!capabilities.supports_streaming) return std::nullopt;
  const auto settings = manager.config().settings->get_settings();
  const auto choice = live_task_choice(manager, settings, borrowed.model_id, capabilities);
  // No prompt and no encoder window are set, so run_params leaves the Whisper options out.
  RunRequest request;
  request.task = choice.task;
  request.language = choice.language;
  request.target_language = choice.target_language;
  const std::string backend = model.backend_name();
  auto stream = transcribe_cpp::Stream::begin(borrowed.engine->session, run_params(request));
  if (!stream) {
    transcription_log()->error("Failed to begin stream: {}", stream.error().display());
    return std::nullopt;
  }
  manager.note_activity();
  transcription_log()->info("Live streaming transcription started (model '{}', backend '{}')", borrowed.model_id,
                            backend);
  return std::move(*stream);
}

}  // namespace

void live_stream_worker(std::shared_ptr<TranscriptionManager> manager, WorkerReceiver receiver, std::uint64_t id) {
  // Declared first so that it is destroyed last: the slot and the loan are freed after the stream
  // and the borrowed engine are gone, also when an exception unwinds the worker.
  WorkerSlotGuard guard(manager, id);
  auto borrowed = borrow_engine(*manager, id, receiver);
  // Nothing is left to do here: lend_engine has already detached the feed and answered a waiting
  // finalize.
  if (!borrowed) return;
  const bool streams = borrowed->engine->session.model()->capabilities().supports_streaming;
  auto stream = begin_stream(*manager, *borrowed);
  if (!stream) {
    if (streams) {
      // The feed stays attached: speech is discarded until the dictation ends.
      manager->return_engine(std::move(borrowed->engine), borrowed->model_id);
      // The engine is already back, but the guard keeps the slot until this returns, so no other
      // live worker can start during this dictation.
      answer_pending_finalize(receiver);
    } else {
      give_up_worker(*manager, std::move(*borrowed), receiver);
    }
    return;
  }

  // Both live outside the block below because they must outlast the stream and are handed on only
  // after its end.
  std::optional<ReplySender> reply;
  std::optional<LiveReply> answer;
  {
    StreamRun run(*manager, std::move(*stream));
    // A null message means that the senders are gone. The loop then ends as after a Cancel, with
    // no reply to serve. Silent frames match no branch and are skipped.
    while (auto message = next_message(receiver)) {
      if (auto* samples = std::get_if<WorkerMsg::Samples>(&message->body)) {
        run.feed(samples->samples);
      } else if (auto* finalize = std::get_if<WorkerMsg::Finalize>(&message->body)) {
        answer = run.finalize();
        // Kept instead of answered at once: a caller that got its text now could find the engine
        // still on loan.
        reply = std::move(finalize->reply);
        break;
      } else if (std::holds_alternative<WorkerMsg::Cancel>(message->body)) {
        run.cancel();
        break;
      }
    }
  }  // the stream is reset here, before the engine goes back
  end_worker(*manager, std::move(*borrowed), std::move(reply), std::move(answer));
}

void TranscriptionManager::start_stream() {
  // Passes false for silence, so push_silence sends this worker nothing. If the slot is taken, the
  // claim has logged it and the recording goes on without a stream.
  auto claimed = claim_live_worker("start_stream", false);
  if (!claimed) return;
  spawn_worker(shared_from_this(), std::move(claimed->first), claimed->second, &live_stream_worker);
}

}  // namespace parlavo::transcription
