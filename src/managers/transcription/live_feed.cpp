// The live feed, the single live-worker slot, the engine loan and the two
// ways a dictation ends its worker.

#include "managers/transcription/live_feed.hpp"

#include <fmt/format.h>

#include "managers/transcription/run_log.hpp"
#include "managers/transcription/transcription_manager.hpp"
#include "pipeline/text_cleanup.hpp"
#include "pipeline/kept_custom_words.hpp"
#include "pipeline/word_lists.hpp"
#include "runtime/log.hpp"
#include "settings/settings_store.hpp"

namespace parlavo::transcription {
namespace {

// A limit as the log prints it: the largest unit that fits.
std::string duration_text(std::chrono::milliseconds limit) {
  // A whole number of seconds prints in seconds: 30000 ms gives "30s". 1500 ms leaves a remainder
  // of 500 and prints as "1500ms".
  if (limit.count() % 1000 == 0) return fmt::format("{}s", limit.count() / 1000);
  return fmt::format("{}ms", limit.count());
}

}  // namespace

bool send_message(const WorkerSender& sender, WorkerMsg message) {
  return sender.send(std::make_unique<WorkerMsg>(std::move(message)));
}

std::unique_ptr<WorkerMsg> next_message(WorkerReceiver& receiver) {
  while (true) {
    // The hour is just the length of one wait. A timeout brings no value and an error other than
    // Disconnected, so the loop waits again, and null is returned solely for a closed channel.
    auto received = receiver.recv_for(std::chrono::hours(1));
    if (received.value) return std::move(*received.value);
    if (received.error == audio_toolkit::RecvError::Disconnected) return nullptr;
  }
}

void LiveFeed::push_samples(std::span<const float> block) {
  // The flag is read without the lock, so an idle feed costs the recorder no locking. The sender
  // must be tested again under the mutex, because take_sender may have emptied it in between.
  if (active.load()) {
    std::lock_guard lock(worker_mutex);
    // The block is sent while the lock is held. take_sender needs the same lock, so a block sent
    // here is queued ahead of the Finalize or Cancel that follows on the taken sender.
    if (worker_sender) send_message(*worker_sender, {WorkerMsg::Samples{{block.begin(), block.end()}}});
  }
  if (hosted_active.load()) {
    std::lock_guard lock(hosted_mutex);
    if (hosted_sender) hosted_sender->send(std::vector<float>(block.begin(), block.end()));
  }
}

void LiveFeed::push_silence(std::uint64_t samples) {
  if (!active.load() || !wants_silence.load()) return;
  std::lock_guard lock(worker_mutex);
  if (worker_sender) send_message(*worker_sender, {WorkerMsg::SilentFrame{samples}});
}

std::optional<WorkerSender> LiveFeed::take_sender() {
  active.store(false);
  wants_silence.store(false);
  std::lock_guard lock(worker_mutex);
  // The exchange leaves nothing behind, so when finish_live and end_stream_feed meet, one of them
  // gets the sender and the other finds none.
  return std::exchange(worker_sender, std::nullopt);
}

void LiveFeed::deactivate() {
  active.store(false);
  wants_silence.store(false);
  finalizing.store(false);
  // Declared before the lock so that it is destroyed after it: the sender goes away once the mutex
  // is free again.
  std::optional<WorkerSender> dropped;
  std::lock_guard lock(worker_mutex);
  dropped = std::exchange(worker_sender, std::nullopt);
}

void LiveFeed::attach_hosted(SampleSender sender) {
  {
    std::lock_guard lock(hosted_mutex);
    hosted_sender = std::move(sender);
  }
  // Raised after the sender is in place; a push that sees the flag early would find nothing to
  // send to and lose its block.
  hosted_active.store(true);
}

void LiveFeed::detach_hosted() {
  hosted_active.store(false);
  std::lock_guard lock(hosted_mutex);
  hosted_sender.reset();
}

void answer_pending_finalize(WorkerReceiver& receiver) {
  // Samples and silent frames match neither branch and are freed with their message. The call can
  // block for as long as a sender exists and neither a Finalize nor a Cancel arrives.
  while (auto message = next_message(receiver)) {
    if (std::holds_alternative<WorkerMsg::Cancel>(message->body)) return;
    if (auto* finalize = std::get_if<WorkerMsg::Finalize>(&message->body)) {
      finalize->reply.send(std::nullopt);
      return;
    }
  }
}

std::optional<std::pair<WorkerReceiver, std::uint64_t>> TranscriptionManager::claim_live_worker(
    std::string_view label, bool wants_silence) {
  // Both are tested because a worker outlives its feed: take_sender clears `active` at the stop,
  // while the slot keeps the worker's id until its guard is destroyed. An id of 0 means the slot
  // is free.
  if (live_feed_->active.load() || active_worker_.load() != 0) {
    if (worker_stuck_.load()) {
      transcription_log()->error("{}: {}", label, "engine busy in a stuck streaming worker, restart required");
    } else {
      transcription_log()->warn("{} called while a stream worker is already active", label);
    }
    return std::nullopt;
  }
  const std::uint64_t id = next_worker_id_.fetch_add(1);
  std::uint64_t free = 0;
  // The test above serves the log message; this exchange decides. Two callers may both have seen a
  // free slot, but just one can swap the 0 for its id.
  if (!active_worker_.compare_exchange_strong(free, id)) {
    transcription_log()->warn("{} lost a race with another stream worker", label);
    return std::nullopt;
  }
  auto [sender, receiver] = audio_toolkit::make_channel<std::unique_ptr<WorkerMsg>>();
  {
    std::lock_guard lock(live_feed_->worker_mutex);
    live_feed_->worker_sender = std::move(sender);
  }
  live_feed_->wants_silence.store(wants_silence);
  // finish_live leaves this flag set, so a new worker has to start by clearing it. `active` is
  // raised last, when the sender and the other flags are ready.
  live_feed_->finalizing.store(false);
  live_feed_->active.store(true);
  return std::pair{std::move(receiver), id};
}

EnginePtr TranscriptionManager::lend_engine(std::uint64_t worker_id, const std::string& model_id,
                                            WorkerReceiver& receiver) {
  std::uint64_t free = 0;
  // The loan is recorded before the engine is taken out, so finish_live can tell from a nonzero
  // value that a worker may be holding it.
  if (!engine_lent_to_.compare_exchange_strong(free, worker_id)) {
    transcription_log()->warn("Another worker already holds the transcription engine");
    live_feed_->deactivate();
    answer_pending_finalize(receiver);
    return nullptr;
  }
  EnginePtr engine = lock_engine().take();
  if (!engine) {
    transcription_log()->info(
        "Model '{}' was unloaded before the worker could begin; falling back to batch transcription", model_id);
    std::uint64_t lent = worker_id;
    engine_lent_to_.compare_exchange_strong(lent, 0);
    // Detaching comes before draining. If the sender is still in the feed, dropping it lets the
    // channel close and the drain end; if finish_live has already taken it, the drain waits for
    // its Finalize and answers it.
    live_feed_->deactivate();
    answer_pending_finalize(receiver);
    return nullptr;
  }
  return engine;
}

void TranscriptionManager::end_stream_feed() {
  auto sender = live_feed_->take_sender();
  if (sender) send_message(*sender, {WorkerMsg::Cancel{}});
}

LiveFinish TranscriptionManager::finish_live() {
  live_feed_->finalizing.store(true);
  auto sender = live_feed_->take_sender();
  if (!sender) return NoLiveResult{};
  auto [reply, answer] = audio_toolkit::make_channel<std::optional<LiveReply>>();
  // A failed send means the worker has gone, so there is no point in waiting for an answer.
  if (!send_message(*sender, {WorkerMsg::Finalize{std::move(reply), config_.clock->now()}})) return NoLiveResult{};

  const auto limit = config_.live_finalize_timeout;
  auto received = answer.recv_for(limit);
  // Only a timeout is reported as one. If the worker drops the reply without using it, the wait
  // ends as disconnected and falls through to "no result" below.
  if (!received.value && received.error == audio_toolkit::RecvError::Timeout) {
    // With the loan still out, the engine cannot be used by others. The flag makes
    // claim_live_worker log the stuck worker as an error; WorkerSlotGuard clears it again should
    // that worker end after all.
    if (engine_lent_to_.load() != 0) {
      worker_stuck_.store(true);
      transcription_log()->error(
          "The streaming worker did not answer the finalize within {}; it still holds the transcription engine, so "
          "on-device recognition stays unavailable until the app is restarted",
          duration_text(limit));
    }
    return LiveTimedOut{fmt::format("Timed out waiting {} for live transcription to finalize", duration_text(limit))};
  }
  // Two layers are checked: the outer value is missing when the channel closed unanswered, the
  // inner one when the worker answered "no result".
  if (!received.value || !*received.value) return NoLiveResult{};

  LiveReply live = std::move(**received.value);
  const auto settings = config_.settings->read_settings();
  const auto known = pipeline::known_words_for(config_.lexicons->dictionary_lexicons(), live.language);
  auto cleaned = pipeline::text_cleanup(std::move(live.text), *settings, known, *config_.custom_words);
  maybe_unload_immediately("streaming transcription");
  return LiveOutcome{pipeline::on_device_output(std::move(cleaned), std::move(live.language))};
}

std::string TranscriptionManager::input_device_label() const {
  // A missing callback and a callback without a label both end as "<unknown>".
  const auto label = config_.input_device_label ? config_.input_device_label() : std::nullopt;
  return label.value_or("<unknown>");
}

}  // namespace parlavo::transcription
