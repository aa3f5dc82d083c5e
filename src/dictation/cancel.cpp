#include "dictation/cancel.hpp"

#include "runtime/log.hpp"

namespace parlavo::dictation {

namespace {
auto utils_log() { return log::get("parlavo_app_lib::utils"); }
}  // namespace

void cancel_current_operation(const CancelDeps& deps) {
  utils_log()->info("Initiating operation cancellation...");
  auto& ports = *deps.ports;
  ports.unregister_cancel_binding();
  const bool recording_was_active = ports.is_recording();
  ports.advance_cancel_generation();
  ports.remove_mute();
  ports.end_live_recognition();
  deps.ui->set_tray(TrayState::Idle);
  if (recording_was_active) {
    deps.ui->show_cancelled_outcome();
  } else if (!deps.ui->outcome_is_newest()) {
    deps.ui->hide_overlay();
  }
  // The coordinator hears of the cancel only once the recorder has stopped,
  // so a new dictation it lets start cannot be caught by this stop.
  ports.run_blocking([ports = deps.ports] {
    ports->stop_recording_for_cancel();
    ports->unload_model_after_cancel();
    ports->cancel_coordinator();
    utils_log()->info("Operation cancellation completed - returned to idle state");
  });
}

}  // namespace parlavo::dictation
