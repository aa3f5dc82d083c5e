/*
 * Carries a live worker through the steps that do not depend on how it recognises speech: starting
 * its thread, borrowing the engine, choosing language and task, and handing everything back. The
 * manager's loan and slot both hold the worker's id, with 0 for free, and the guard releases them
 * at the end. Where an engine has to go back, that happens before a finalize is answered.
 */
#include "managers/transcription/live_worker.hpp"

#include <thread>

#include "managers/model/model_manager.hpp"
#include "managers/transcription/run_log.hpp"
#include "runtime/log.hpp"
#include "runtime/named_thread.hpp"

namespace parlavo::transcription {
WorkerSlotGuard::~WorkerSlotGuard() {
  // A failed exchange overwrites its expected value, so each of the two exchanges gets its own
  // copy of the id.
  std::uint64_t lent = id_;
  if (manager_->engine_lent_to().compare_exchange_strong(lent, 0)) manager_->worker_stuck().store(false);
  std::uint64_t held = id_;
  // The slot is freed after the loan. The other way round, a new worker could claim the slot and
  // then be refused the engine by lend_engine.
  manager_->active_worker().compare_exchange_strong(held, 0);
}

std::optional<BorrowedEngine> borrow_engine(TranscriptionManager& manager, std::uint64_t worker_id,
                                            WorkerReceiver& receiver) {
  // The wait comes first so that the model id and the engine are read after a running load has
  // finished.
  manager.wait_for_loading();
  std::string model_id = manager.get_current_model().value_or("");
  EnginePtr engine = manager.lend_engine(worker_id, model_id, receiver);
  if (!engine) return std::nullopt;
  return BorrowedEngine{std::move(engine), std::move(model_id)};
}

void end_worker(TranscriptionManager& manager, BorrowedEngine borrowed, std::optional<ReplySender> reply,
                std::optional<LiveReply> answer) {
  if (borrowed.engine) manager.return_engine(std::move(borrowed.engine), borrowed.model_id);
  if (reply) reply->send(std::move(answer));
}

void give_up_worker(TranscriptionManager& manager, BorrowedEngine borrowed, WorkerReceiver& receiver) {
  // The engine goes back before the drain, which may block until the dictation ends. Detaching the
  // feed in between lets the channel close if nobody has taken the sender.
  manager.return_engine(std::move(borrowed.engine), borrowed.model_id);
  manager.live_feed()->deactivate();
  answer_pending_finalize(receiver);
}

TaskChoice live_task_choice(const TranscriptionManager& manager, const settings::AppSettings& settings,
                            const std::string& model_id, const transcribe_cpp::Capabilities& capabilities) {
  std::string language = settings.selected_language;
  // For a model without an entry the selected language is used as it is; choose_task_and_language
  // still drops it if the engine does not list it.
  if (const auto entry = manager.config().models->get_model_info(model_id)) {
    language = resolve_language_for_model(settings.selected_language, entry->supported_languages,
                                          entry->supports_language_detection);
  }
  return choose_task_and_language(settings.translate_to_english, language, capabilities.languages,
                                  capabilities.supports_translate);
}

void spawn_worker(std::shared_ptr<TranscriptionManager> manager, WorkerReceiver receiver, std::uint64_t id,
                  void (*body)(std::shared_ptr<TranscriptionManager>, WorkerReceiver, std::uint64_t)) {
  // The thread keeps its own reference until the failure is logged.
  start_detached_thread("live transcription worker", [manager = std::move(manager), receiver = std::move(receiver), id,
                                                       body]() mutable {
    try {
      // The receiver moves into the body and is destroyed with it, so later sends to a failed
      // worker find no one there.
      body(manager, std::move(receiver), id);
    } catch (...) {
      transcription_log()->error("Live transcription worker {} failed: {}", id,
                                 panic_message(std::current_exception()));
    }
  });
}

}  // namespace parlavo::transcription
