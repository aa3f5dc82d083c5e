/*
 * Connects the dictation action's ports to the running managers, mostly with one forwarding call
 * each. The parts are moved in once and kept as long as the object lives. Account, models, stream
 * client, service, window access and the cancel-binding callbacks may be absent: each is tested,
 * and absence turns into an open gate, an empty answer or no action. Settings, recording, app
 * context, executor and the after-stop callback are used untested, so they must be set before
 * their ports are called.
 */
#include "dictation/transcribe_ports.hpp"

#include <thread>

#include "delivery/paste.hpp"
#include "delivery/platform.hpp"
#include "dictation/log_targets.hpp"
#include "hosted/refine_client.hpp"
#include "hosted/service_frame.hpp"
#include "hosted/stream_client.hpp"
#include "managers/account/account_state.hpp"
#include "managers/audio/recording_manager.hpp"
#include "managers/model/model_manager.hpp"
#include "managers/model/model_queries.hpp"
#include "managers/transcription/transcription_manager.hpp"
#include "runtime/executor.hpp"
#include "runtime/log.hpp"
#include "runtime/named_thread.hpp"
#include "settings/settings_store.hpp"

namespace parlavo::dictation {

namespace {

class ManagerTranscribePorts final : public TranscribePorts {
 public:
  explicit ManagerTranscribePorts(TranscribeParts parts) : parts_(std::move(parts)) {}

  // Without account state there is nothing to sign in to, so the gate is open.
  bool dictation_allowed() override { return !parts_.account || !parts_.account->sign_in_required(); }
  bool has_account_state() override { return parts_.account != nullptr; }
  settings::AppSettings read_settings() override { return parts_.settings->get_settings(); }
  Status write_hosted_recognition() override {
    // The qualifier is needed: inside the class the bare name finds this member, which takes no
    // arguments, and hides the free function.
    return dictation::write_hosted_recognition(*parts_.settings, parts_.announce_setting);
  }

  // None and false mean different things to the caller: only false, which an empty catalogue also
  // gives, sends a local dictation to the hosted service.
  std::optional<bool> any_model_downloaded() override {
    if (!parts_.models) return std::nullopt;
    for (const auto& info : model::get_available_models(*parts_.models)) {
      if (info.is_downloaded) return true;
    }
    return false;
  }
  void initiate_model_load() override { parts_.transcription->initiate_model_load(); }
  void preload_vad() override {
    // The detached thread holds its own copy of the recording handle instead of `this`, so it does
    // not depend on this object. Nobody waits for it, and a failed build is only logged.
    start_detached_thread("vad-preload", [recording = parts_.recording] {
      if (auto built = recording->ensure_vad(); !built)
        actions_log()->debug("VAD pre-load failed: {}", built.error().message);
    });
  }
  std::optional<SelectedModelInfo> model_info(const std::string& model_id) override {
    if (!parts_.models) return std::nullopt;
    auto info = parts_.models->get_model_info(model_id);
    if (!info) return std::nullopt;
    // Before the first load of this process the catalogue cannot know that
    // the model streams: the live stream is started anyway and waits for the
    // load; a model that turns out not to stream gives the stream up, and
    // the recording is recognised whole after the stop.
    const bool unknown = parts_.transcription && !parts_.transcription->capabilities_known(model_id);
    // For example, a catalogue entry that says false while the capabilities are still unknown
    // gives true, so with voice filtering on the recording gets mode 2 and, locally, a live
    // stream. Once they are known, the same entry gives false and mode 1.
    return SelectedModelInfo{info->supports_streaming || unknown};
  }
  void start_live_stream() override { parts_.transcription->start_stream(); }
  void start_chunked() override { parts_.transcription->start_chunked(); }
  void start_hosted_stream(std::optional<std::string> language_hint) override {
    // Without a stream client this quietly does nothing, and the start carries on to the
    // recording.
    if (parts_.stream) parts_.stream->start(parts_.transcription->live_feed(), std::move(language_hint));
  }
  void end_stream_feed() override { parts_.transcription->end_stream_feed(); }
  void abandon_hosted_stream() override {
    if (parts_.stream) parts_.stream->abandon();
  }
  void warm_refine_connection() override {
    if (parts_.service) hosted::refine_client::start_warm_up(*parts_.service);
  }

  // Goes from window to process id to image path; a missing window access, window or id ends the
  // chain with none, which the start records as no context.
  std::optional<std::string> foreground_image_path() override {
    if (!parts_.windows) return std::nullopt;
    auto window = parts_.windows->foreground_window();
    if (!window) return std::nullopt;
    auto pid = parts_.windows->window_pid(*window);
    if (!pid) return std::nullopt;
    return parts_.windows->process_image_path(*pid);
  }
  void set_app_context(std::optional<std::string> name) override { parts_.app_context->set(std::move(name)); }
  void note_start_window() override {
    // Needs both the window access and the place to store the result.
    if (parts_.windows && parts_.start_window) delivery::note_start_window(*parts_.windows, *parts_.start_window);
  }

  bool microphone_stream_open() override { return parts_.recording->is_stream_open(); }
  recording::StartStatus start_recording(const std::string& binding_id, std::uint8_t vad_mode) override {
    return parts_.recording->try_start_recording(binding_id, vad_mode);
  }
  void start_feedback(FeedbackOrder order) override {
    // Immediate goes with a microphone that is always on, Delayed with one opened on demand.
    parts_.recording->start_feedback_sequence(order == FeedbackOrder::SoundThenRecording
                                                  ? recording::FeedbackForm::Immediate
                                                  : recording::FeedbackForm::Delayed);
  }
  void remove_mute() override { parts_.recording->withdraw_dictation_mute(); }
  void report_microphone_unavailable() override { parts_.recording->report_microphone_unavailable("a dictation"); }
  void play_stop_sound() override { parts_.recording->feedback().play_stop_sound(); }
  // The recording manager's operation generation serves as the number that stop puts into its
  // request.
  std::uint64_t cancel_generation() override { return parts_.recording->operation_generation(); }

  void register_cancel_binding(const std::string& binding_id) override {
    if (parts_.register_cancel_binding) parts_.register_cancel_binding(binding_id);
  }
  void unregister_cancel_binding() override {
    if (parts_.unregister_cancel_binding) parts_.unregister_cancel_binding();
  }
  // The scheduling result is dropped, so a task cannot be called off through this port. It has to
  // check for itself whether it is still wanted, as the "starting" overlay does with its finished
  // flag.
  void after_delay(std::chrono::milliseconds delay, std::function<void()> task) override {
    (void)parts_.executor->schedule_after(delay, std::move(task));
  }
  void spawn_after_stop(AfterStopRequest request) override { parts_.spawn_after_stop(std::move(request)); }

 private:
  TranscribeParts parts_;
};

}  // namespace

// Callers hold the object through the interface only; the concrete class stays private here.
std::shared_ptr<TranscribePorts> make_transcribe_ports(TranscribeParts parts) {
  return std::make_shared<ManagerTranscribePorts>(std::move(parts));
}

}  // namespace parlavo::dictation
