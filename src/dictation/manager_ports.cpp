/*
 * Forwards each step of a cancel to the manager, callback or executor in `parts_` that carries it
 * out. The order of the steps is up to the caller. The recording, transcription and executor
 * pointers are used unchecked and must be set, whereas the three callbacks may be empty.
 */
#include "dictation/manager_ports.hpp"

#include "managers/audio/recording_manager.hpp"
#include "managers/transcription/transcription_manager.hpp"
#include "runtime/executor.hpp"
#include "runtime/log.hpp"

namespace parlavo::dictation {

namespace {

class ManagerCancelPorts final : public CancelPorts {
 public:
  explicit ManagerCancelPorts(ManagerCancelParts parts) : parts_(std::move(parts)) {}

  void unregister_cancel_binding() override {
    if (parts_.unregister_cancel_binding) parts_.unregister_cancel_binding();
  }
  bool is_recording() override { return parts_.recording->is_recording(); }
  void advance_cancel_generation() override { parts_.recording->advance_operation_generation(); }
  // Stops the recorder, clears the recording's state and lifts the mute.
  void stop_recording_for_cancel() override { parts_.recording->cancel_current_operation(); }
  void remove_mute() override { parts_.recording->withdraw_dictation_mute(); }
  void end_live_recognition() override {
    // The local feed ends first; the hosted stream follows only when a callback for it was given.
    parts_.transcription->end_stream_feed();
    if (parts_.abandon_hosted_stream) parts_.abandon_hosted_stream();
  }
  void unload_model_after_cancel() override { parts_.transcription->maybe_unload_immediately("cancellation"); }
  void cancel_coordinator() override {
    // Looked up anew on each cancel, since there may be no coordinator; the local pointer keeps it
    // alive during the call.
    if (auto coordinator = parts_.coordinator ? parts_.coordinator() : nullptr) coordinator->send_cancel();
  }
  void run_blocking(std::function<void()> task) override { parts_.executor->spawn_blocking(std::move(task)); }

 private:
  ManagerCancelParts parts_;
};

}  // namespace

std::shared_ptr<CancelPorts> make_manager_cancel_ports(ManagerCancelParts parts) {
  return std::make_shared<ManagerCancelPorts>(std::move(parts));
}

}  // namespace parlavo::dictation
