/*
 * Runs the start and stop of a dictation by ordering calls on the ports, the UI and the clock. A
 * start passes the sign-in gate, settles the settings, begins model load and live recognition, and
 * only then opens the recording; it ends with tray, overlay and cancel binding set, or in
 * on_start_failure. A stop does its visible work at once and hands the rest to the after-stop
 * task. The overlay timer runs beside the start, and the two are ordered by a shared flag under a
 * mutex.
 */
#include "dictation/transcribe_action.hpp"

#include "dictation/app_context.hpp"
#include "dictation/log_targets.hpp"
#include "managers/audio/recording_manager.hpp"
#include "runtime/log.hpp"

namespace parlavo::dictation {

namespace {

using namespace std::chrono_literals;
using Millis = std::chrono::duration<double, std::milli>;

constexpr auto kWarmupInterval = 50s;
constexpr auto kStartingOverlayDelay = 90ms;

auto app_context_log() { return log::get("parlavo_app_lib::app_context"); }

std::string millis(Clock::SteadyTime::duration d) { return fmt::format("{:.1f}ms", Millis(d).count()); }

// Orders the "starting" overlay timer against the end of the recording
// start, so "starting" never shows after the start has finished.
struct StartFinished {
  std::mutex mutex;
  bool finished = false;
};

}  // namespace

// Check and update happen under one lock, so of two actions asking at the same moment only one
// gets true. A refused call leaves the mark alone: after a warm-up at 0 s, calls at 20 s and 49 s
// get false and a call at 50 s gets true.
bool WarmupMark::take(Clock::SteadyTime now) {
  std::lock_guard lock(mutex_);
  if (last_ && now - *last_ < kWarmupInterval) return false;
  last_ = now;
  return true;
}

// Filtering switched off wins over the model, so a streaming model then gets 0 as well. An unknown
// model counts as one that does not stream and gets 1.
std::uint8_t choose_vad_mode(const std::optional<SelectedModelInfo>& model, bool vad_enabled) {
  if (!vad_enabled) return 0;
  if (model && model->supports_streaming) return 2;
  return 1;
}

std::optional<Notice> start_failure_notice(const recording::StartError& error) {
  switch (error.kind) {
    case recording::StartFailure::PermissionDenied:
      return Notice{NoticeLevel::Warning, "notice.micPermissionTitle", "notice.micPermission", {}, {}, {}};
    case recording::StartFailure::NoMicrophone:
      return Notice{NoticeLevel::Warning, "notice.noInputDeviceTitle", "notice.noInputDevice", {}, {}, {}};
    case recording::StartFailure::MicrophoneUnresponsive:
      return std::nullopt;
    case recording::StartFailure::RecordingFailed:
      // Leaves the switch for the general notice below, the one form that carries the error's own
      // message.
      break;
  }
  return Notice{NoticeLevel::Warning, "notice.recordingFailedTitle", "notice.recordingFailed", {{"error", error.message}},
                {}, {}};
}

// Acts only when the mode is local and the answer is a definite "nothing downloaded"; none,
// meaning there is no model manager, leaves the setting alone. A failed write is logged and does
// not stop the start.
bool TranscribeAction::fall_back_to_hosted_without_model() {
  auto& ports = *deps_.ports;
  const auto settings = ports.read_settings();
  if (settings.recognition_mode != settings::RecognitionMode::Local) return false;
  const auto downloaded = ports.any_model_downloaded();
  if (!downloaded || *downloaded) return false;
  // The atomic pre-increment returns the new count, so the first fallback logs 1 and each later
  // one its own number.
  const auto occurrence = ++*deps_.fallback_count;
  actions_log()->warn(
      "The recognition setting points at this machine, which holds no local model; this dictation goes over our "
      "service and the setting is put back (occurrence {})",
      occurrence);
  // Through the locked update: a change made meanwhile by another writer is
  // kept, only the mode is rewritten.
  if (auto written = ports.write_hosted_recognition(); !written) {
    actions_log()->warn("The recognition setting could not be written: {}", written.error().message);
  }
  return true;
}

// The port is called on every path, with none when context awareness is off or the application has
// no name, so a name noted for an earlier dictation does not linger.
void TranscribeAction::note_app_context(const settings::AppSettings& settings) {
  auto& ports = *deps_.ports;
  std::optional<std::string> name;
  if (settings.context_awareness) {
    if (auto path = ports.foreground_image_path()) {
      name = name_foreground_application(*path);
      if (!name) app_context_log()->debug("Foreground application could not be named; using an empty context");
    }
  }
  actions_log()->debug("Recording started in app context: {}", name.value_or("<none>"));
  ports.set_app_context(std::move(name));
}

// vad_mode is an output and is set before the early return, because the recording needs it in
// hosted mode too. In local mode a streaming model gets a live stream even with voice filtering
// off, while another model is chunked only with filtering on; otherwise nothing is started here.
void TranscribeAction::start_live_recognition(const settings::AppSettings& settings, std::uint8_t& vad_mode) {
  auto& ports = *deps_.ports;
  const auto model = ports.model_info(settings.selected_model);
  vad_mode = choose_vad_mode(model, settings.vad_enabled);
  if (!model || settings.recognition_mode != settings::RecognitionMode::Local) return;
  if (model->supports_streaming) {
    ports.start_live_stream();
  } else if (settings.vad_enabled) {
    ports.start_chunked();
  }
}

void TranscribeAction::start(std::string_view binding_view, std::string_view) {
  auto& ports = *deps_.ports;
  auto& clock = *deps_.clock;
  const auto t0 = clock.now();
  actions_log()->debug("TranscribeAction::start called for binding: {}", binding_view);
  // Checked before the fallback can write the setting and before load, overlay timer or microphone
  // begin, so a refusal leaves nothing to undo.
  if (ports.has_account_state() && !ports.dictation_allowed()) {
    actions_log()->warn("Dictation refused: this device has no Parlavo account");
    deps_.ui->raise_notice(sign_in_required_notice());
    return;
  }
  fall_back_to_hosted_without_model();

  // Must follow the fallback, which may just have rewritten the recognition mode.
  auto settings = ports.read_settings();
  const auto t1 = clock.now();
  const bool hosted = settings.recognition_mode == settings::RecognitionMode::Hosted;
  if (!hosted) ports.initiate_model_load();
  ports.preload_vad();
  const auto model_kickoff = clock.now() - t1;

  const std::string binding_id(binding_view);
  // Shared ownership, because the timer task may run after start has returned. The task keeps the
  // lock while it shows the overlay, so the finished flag cannot be set halfway through, and any
  // later overlay change lands after "starting".
  auto start_finished = std::make_shared<StartFinished>();
  if (!ports.microphone_stream_open()) {
    ports.after_delay(kStartingOverlayDelay, [start_finished, ui = deps_.ui] {
      std::lock_guard lock(start_finished->mutex);
      if (!start_finished->finished) ui->show_overlay(OverlayShow::Starting);
    });
  }

  const auto t2 = clock.now();
  // Read again so that a change made during the kick-off counts for the rest of the start;
  // `hosted` above keeps the earlier answer and decides only the model load.
  settings = ports.read_settings();
  note_app_context(settings);
  ports.note_start_window();
  std::uint8_t vad_mode = 0;
  start_live_recognition(settings, vad_mode);
  // Stays true for local recognition. Hosted streaming asks the sign-in gate once more; if it has
  // closed, the stream and the warm-up are skipped but the recording still goes ahead.
  bool gate_open = true;
  if (settings.recognition_mode == settings::RecognitionMode::Hosted && settings.streaming_enabled) {
    gate_open = !ports.has_account_state() || ports.dictation_allowed();
    if (gate_open) ports.start_hosted_stream(hosted_language_hint(settings.selected_language));
  }
  // take() stands last because it moves the mark: asked earlier, it could use up the interval for
  // a start that then warms nothing.
  if (gate_open && post_process_ && ports.has_account_state() && deps_.warmup->take(clock.now())) {
    ports.warm_refine_connection();
  }
  const auto settings_plan = clock.now() - t2;

  actions_log()->debug("Microphone mode - always_on: {}", settings.always_on_microphone);
  const auto t3 = clock.now();
  recording::StartStatus started;
  // With the microphone always on, the sound is requested before the recording's result is known,
  // and a failure lifts the mute again in on_start_failure. On demand, feedback waits for success,
  // so a failed start plays no sound.
  if (settings.always_on_microphone) {
    actions_log()->debug("Always-on mode: Playing audio feedback immediately");
    ports.start_feedback(FeedbackOrder::SoundThenRecording);
    started = ports.start_recording(binding_id, vad_mode);
    if (!started) actions_log()->debug("Recording failed: {}", started.error().message);
  } else {
    actions_log()->debug("On-demand mode: Starting recording first, then audio feedback");
    started = ports.start_recording(binding_id, vad_mode);
    if (started) {
      actions_log()->debug("Recording started in {}", millis(clock.now() - t3));
      ports.start_feedback(FeedbackOrder::RecordingThenDelayedSound);
    } else {
      actions_log()->debug("Failed to start recording: {}", started.error().message);
    }
  }
  const auto capture = clock.now() - t3;
  {
    // Set on failure too, and before on_start_failure hides the overlay; otherwise a late timer
    // could bring "starting" back.
    std::lock_guard lock(start_finished->mutex);
    start_finished->finished = true;
  }

  if (started) {
    auto mark = clock.now();
    deps_.ui->set_tray(TrayState::Recording);
    const auto tray = clock.now() - mark;
    mark = clock.now();
    if (settings.overlay_style == settings::OverlayStyle::Minimal) deps_.ui->show_overlay(OverlayShow::Recording);
    const auto overlay = clock.now() - mark;
    actions_log()->info(
        "start path: capture armed {} after hotkey (model_kickoff={} settings+stream_plan={} capture={}), then tray={} "
        "overlay={}",
        millis(model_kickoff + settings_plan + capture), millis(model_kickoff), millis(settings_plan), millis(capture),
        millis(tray), millis(overlay));
    ports.register_cancel_binding(binding_id);
  } else {
    on_start_failure(started.error());
  }
  actions_log()->debug("TranscribeAction::start completed in {}", millis(clock.now() - t0));
}

// Undoes whatever the start may have begun. It does not know which of mute, live feed and hosted
// stream were really started, so each of those calls must be harmless when there is nothing to
// end.
void TranscribeAction::on_start_failure(const recording::StartError& error) {
  auto& ports = *deps_.ports;
  ports.remove_mute();
  ports.end_stream_feed();
  ports.abandon_hosted_stream();
  deps_.ui->hide_overlay();
  deps_.ui->set_tray(TrayState::Idle);
  if (auto notice = start_failure_notice(error)) {
    deps_.ui->raise_notice(std::move(*notice));
  } else {
    ports.report_microphone_unavailable();
  }
}

// The mute is lifted before the stop sound so that the sound can be heard. The cancel generation
// is read here and not in the spawned task, so the request carries the value as it was at the
// stop.
void TranscribeAction::stop(std::string_view binding_id, std::string_view) {
  auto& ports = *deps_.ports;
  ports.unregister_cancel_binding();
  const auto t0 = deps_.clock->now();
  actions_log()->debug("TranscribeAction::stop called for binding: {}", binding_id);
  deps_.ui->set_tray(TrayState::Transcribing);
  deps_.ui->show_overlay(OverlayShow::Transcribing);
  ports.remove_mute();
  ports.play_stop_sound();
  ports.spawn_after_stop(AfterStopRequest{std::string(binding_id), post_process_, ports.cancel_generation()});
  actions_log()->debug("TranscribeAction::stop completed in {}", millis(deps_.clock->now() - t0));
}

}  // namespace parlavo::dictation
