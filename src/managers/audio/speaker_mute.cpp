// Muting the default output while a dictation records. The mute outlives the
// process, so a marker with the output's previous state reaches the disk
// before anything is muted, and the next start takes a mute back whose
// marker is still there.

#include "managers/audio/logs.hpp"
#include "managers/audio/recording_manager.hpp"
#include "settings/settings_store.hpp"

namespace parlavo::recording {
namespace {

std::string state_text(std::optional<bool> muted) {
  if (!muted) return "unknown";
  return *muted ? "true" : "false";
}

// The marker as its record reads in a debug dump.
std::string marker_text(const settings::PendingMuteRestore& marker) {
  return "PendingMuteRestore { previous_muted: " + state_text(marker.previous_muted) + " }";
}

}  // namespace

void AudioRecordingManager::start_feedback_sequence(FeedbackForm form) {
  spawn({}, [this, form](std::stop_token stop) {
    if (form == FeedbackForm::Delayed && !sleep_for(stop, timings_.feedback_delay)) return;
    run_feedback_sequence(form);
  });
}

void AudioRecordingManager::run_feedback_sequence(FeedbackForm form) {
  if (form == FeedbackForm::Delayed) logs::actions()->debug("Handling delayed audio feedback/mute sequence");
  feedback_->play_start_sound();
  apply_mute();
}

void AudioRecordingManager::apply_mute() {
  const auto settings = services_.settings->get_settings();
  const bool recording = is_recording();
  std::lock_guard stream_lock(stream_open_mutex_);
  std::lock_guard mute_lock(mute_mutex_);
  // mute_wanted is read under mute_state: a stop or cancel that clears it
  // and then takes the mute back cannot be overtaken by this mute.
  if (!recording || !mute_wanted_.load() || !stream_open_ || !settings.mute_while_recording || mute_state_.applied)
    return;
  const auto previous = services_.endpoints->default_output_mute();
  // Without the marker on disk a crash would leave the speakers muted for
  // good: then they are not muted at all.
  if (auto marked = services_.settings->set_pending_mute_restore(settings::PendingMuteRestore{previous}); !marked) {
    logs::manager()->warn("The mute marker could not be saved ({}); leaving the speakers unmuted",
                          marked.error().message);
    return;
  }
  mute_state_.previous_muted = previous;
  services_.endpoints->set_default_output_mute(true);
  mute_state_.applied = true;
  logs::manager()->debug("Mute applied (prev_muted={})", state_text(previous));
}

void AudioRecordingManager::withdraw_dictation_mute() {
  {
    // Under the mute lock: apply_mute reads the wish under it too, so a
    // delayed mute is either done before this (and lifted below) or skipped.
    std::lock_guard lock(mute_mutex_);
    mute_wanted_.store(false);
  }
  remove_mute();
}

void AudioRecordingManager::remove_mute() {
  std::lock_guard lock(mute_mutex_);
  if (!mute_state_.applied) return;
  if (mute_state_.previous_muted != true) services_.endpoints->set_default_output_mute(false);
  mute_state_.applied = false;
  (void)services_.settings->set_pending_mute_restore(std::nullopt);
  logs::manager()->debug("Mute removed (restored prev_muted={})", state_text(mute_state_.previous_muted));
}

MuteState AudioRecordingManager::mute_state() const {
  std::lock_guard lock(mute_mutex_);
  return mute_state_;
}

void plan_mute_recovery(settings::SettingsStore& settings, audio_io::EndpointControl& endpoints) {
  const auto marker = settings.get_settings().pending_mute_restore;
  if (!marker) return;
  if (marker->previous_muted == true) {
    logs::manager()->info(
        "The last run ended while its recording mute was still applied, but the output was already muted before it; "
        "leaving it muted");
  } else {
    logs::manager()->warn(
        "The last run ended while its recording mute was still applied; unmuting the default output again (marker: {})",
        marker_text(*marker));
    endpoints.set_default_output_mute(false);
  }
  if (auto cleared = settings.set_pending_mute_restore(std::nullopt); !cleared)
    logs::manager()->warn("the mute marker could not be cleared: {}", cleared.error().message);
}

}  // namespace parlavo::recording
