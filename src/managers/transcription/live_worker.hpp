#pragma once
// What both live workers (chunked recognition and the engine stream) share:
// the slot guard, borrowing the engine at the start, handing it back with
// the answer at the end, and the language and task of their runs.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "managers/transcription/transcription_manager.hpp"

namespace parlavo::transcription {

// Held by a worker for its whole run. Frees the loan and the slot by
// compare-and-set on the worker id, so a late worker never frees what a
// newer one holds.
class WorkerSlotGuard {
 public:
  WorkerSlotGuard(std::shared_ptr<TranscriptionManager> manager, std::uint64_t id)
      : manager_(std::move(manager)), id_(id) {}
  ~WorkerSlotGuard();
  WorkerSlotGuard(const WorkerSlotGuard&) = delete;
  WorkerSlotGuard& operator=(const WorkerSlotGuard&) = delete;

  std::uint64_t id() const { return id_; }

 private:
  std::shared_ptr<TranscriptionManager> manager_;
  std::uint64_t id_;
};

// The engine a worker borrowed, with the model it belongs to.
struct BorrowedEngine {
  EnginePtr engine;
  std::string model_id;
};

// Waits for a running load, then borrows the engine of the current model.
std::optional<BorrowedEngine> borrow_engine(TranscriptionManager& manager, std::uint64_t worker_id,
                                            WorkerReceiver& receiver);

// The worker's end: the engine back first, then the answer to a finalize
// (when one came), so a caller told "no result" finds the engine in place.
void end_worker(TranscriptionManager& manager, BorrowedEngine borrowed, std::optional<ReplySender> reply,
                std::optional<LiveReply> answer);

// Gives up before the work began: engine back, feed detached, a pending
// finalize answered with "no result".
void give_up_worker(TranscriptionManager& manager, BorrowedEngine borrowed, WorkerReceiver& receiver);

// The language and task of a live worker's runs, as whole-recording
// recognition decides them.
TaskChoice live_task_choice(const TranscriptionManager& manager, const settings::AppSettings& settings,
                            const std::string& model_id, const transcribe_cpp::Capabilities& capabilities);

// Starts a worker body on its own thread; a failure inside it is logged,
// and unwinding has freed the slot, the loan and the reply by then.
void spawn_worker(std::shared_ptr<TranscriptionManager> manager, WorkerReceiver receiver, std::uint64_t id,
                  void (*body)(std::shared_ptr<TranscriptionManager>, WorkerReceiver, std::uint64_t));

}  // namespace parlavo::transcription
