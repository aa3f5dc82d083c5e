/*
 * Gets the text of a spoken command and connects command mode to the managers, the hosted clients
 * and the overlay. The action's ports start a run on the blocking pool; the run calls back into
 * `recognise_instruction`, which stops the recording and asks one source after another until one
 * has text. That order is written against the `InstructionSources` interface, while the
 * manager-backed class only translates calls and results. The hotkey's generation number travels
 * with the run, and a cancel shows as a mismatch with the recorder's current number. Background
 * tasks hold their own copies of what they use, so they do not depend on the ports object staying
 * alive.
 */
#include "dictation/command_run.hpp"

#include <chrono>
#include <variant>

#include "delivery/fields/field_write.hpp"
#include "dictation/log_targets.hpp"
#include "hosted/refine_client.hpp"
#include "hosted/service_frame.hpp"
#include "hosted/stream_client.hpp"
#include "hosted/transcribe_client.hpp"
#include "managers/account/account_state.hpp"
#include "managers/audio/recording_manager.hpp"
#include "managers/transcription/transcription_manager.hpp"
#include "overlay/recording_overlay.hpp"
#include "runtime/executor.hpp"
#include "runtime/log.hpp"
#include "text/unicode.hpp"

namespace parlavo::dictation {

namespace {

using delivery::command_mode::Instruction;
using delivery::command_mode::RefineError;
using Steady = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system time cannot distort the figure. Fractions are
// dropped: 1.9 ms gives 1.
long long ms_since(Steady::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - start).count();
}

// Missing text and text of nothing but whitespace count the same, so a hosted answer of " " still
// leads on to the next source.
bool blank(const std::optional<std::string>& text) { return !text || text::trim(*text).empty(); }

// For the log, which thus records whether text came but not what the user said.
const char* presence(const std::optional<std::string>& text) { return blank(text) ? "absent" : "with text"; }

Instruction cancelled() { return {Instruction::Kind::Cancelled, {}, {}}; }
Instruction failed(std::string error) { return {Instruction::Kind::Failed, {}, std::move(error)}; }
Instruction heard(std::string text) { return {Instruction::Kind::Heard, std::move(text), {}}; }

// The on-device live result: its text, "empty", "absent" or "failed".
struct LiveText {
  // At most one of `text` and `error` is set. When both are empty the live feed had nothing to
  // offer and the whole recording is recognised instead.
  std::optional<std::string> text;
  // Points at string literals only, so nothing has to own or free it.
  const char* label;
  std::optional<std::string> error;
};

// Of the answers without text only a timeout carries an error. An empty and an absent result
// differ in the label alone, and both let the caller go on to the next step.
LiveText live_text(LiveAnswer answer) {
  if (auto* output = std::get_if<pipeline::TranscriptionOutput>(&answer)) {
    if (text::trim(output->text).empty()) return {std::nullopt, "empty", std::nullopt};
    return {std::move(output->text), "with text", std::nullopt};
  }
  if (auto* timed_out = std::get_if<LiveTimedOut>(&answer)) return {std::nullopt, "failed", timed_out->message};
  return {std::nullopt, "absent", std::nullopt};
}

// Passes the edit request to the hosted service and translates its errors, so command mode does
// not depend on the hosted error type.
class HostedCommandEditor final : public delivery::command_mode::CommandEditor {
 public:
  explicit HostedCommandEditor(std::shared_ptr<hosted::ServiceContext> service) : service_(std::move(service)) {}

  std::expected<delivery::command_mode::CommandAnswer, RefineError> command(
      const delivery::command_mode::CommandRequest& request) override {
    auto answer = hosted::refine_client::command(*service_, {request.text, request.instruction, request.terms});
    if (!answer) return std::unexpected(refine_error_of(answer.error()));
    // A service that does not say what refined the text leaves an empty string here, not a missing
    // value.
    return delivery::command_mode::CommandAnswer{std::move(answer->text), answer->refined_by.value_or("")};
  }

 private:
  std::shared_ptr<hosted::ServiceContext> service_;
};

// Takes what it needs from the config as shared pointers, so it may outlive that config. The
// stream and the service may be null; their methods then report no text, which the caller treats
// like any other source without a result.
class ManagerInstructionSources final : public InstructionSources {
 public:
  explicit ManagerInstructionSources(const CommandModeConfig& config)
      : recording_(config.recording),
        transcription_(config.transcription),
        stream_(config.stream),
        service_(config.service),
        settings_(config.settings) {}

  std::optional<std::vector<float>> stop_recording(const std::string& binding_id, std::uint64_t generation) override {
    return recording_->stop_recording(binding_id, generation);
  }
  std::uint64_t cancel_generation() override { return recording_->operation_generation(); }
  std::optional<std::string> finish_stream() override {
    if (!stream_) return std::nullopt;
    auto final = stream_->finish();
    if (!final) return std::nullopt;
    return std::move(final->text);
  }
  void abandon_stream() override {
    if (stream_) stream_->abandon();
  }
  std::optional<std::string> upload(std::span<const float> samples) override {
    // The settings are read at the time of the call, so a switch to local recognition is respected
    // even when it happened after the ports were made.
    if (!service_ || settings_().recognition_mode != settings::RecognitionMode::Hosted) return std::nullopt;
    auto outcome = hosted::transcribe_client::transcribe(*service_, samples, std::nullopt);
    if (auto* recognised = std::get_if<hosted::transcribe_client::Recognised>(&outcome))
      return std::move(recognised->result.text);
    // The reason for a failed upload is dropped on purpose of the interface: the caller only needs
    // to know that it must try the next source.
    return std::nullopt;
  }
  void end_stream_feed() override { transcription_->end_stream_feed(); }
  // Translates the manager's result into the dictation layer's own variant. Whatever is neither an
  // outcome nor a timeout becomes `NoLiveText`, which sends the caller on to recognising the whole
  // recording.
  LiveAnswer finish_live() override {
    auto finish = transcription_->finish_live();
    if (auto* outcome = std::get_if<transcription::LiveOutcome>(&finish)) return std::move(outcome->output);
    if (auto* timed_out = std::get_if<transcription::LiveTimedOut>(&finish)) return LiveTimedOut{timed_out->message};
    return NoLiveText{};
  }
  Result<std::string> transcribe_on_device(std::span<const float> samples) override {
    // The load is requested before the recognition, because the earlier sources can run without an
    // on-device model and so none may be loaded yet.
    transcription_->initiate_model_load();
    auto output = transcription_->transcribe(samples);
    if (!output) return std::unexpected(output.error());
    return std::move(output->text);
  }

 private:
  std::shared_ptr<recording::AudioRecordingManager> recording_;
  std::shared_ptr<transcription::TranscriptionManager> transcription_;
  std::shared_ptr<hosted::stream_client::StreamClient> stream_;
  std::shared_ptr<hosted::ServiceContext> service_;
  std::function<settings::AppSettings()> settings_;
};

// Reads the settings and the account state on each question, so a change between two hotkey
// presses takes effect without rebuilding the ports.
class ManagerCommandModePorts final : public CommandModePorts {
 public:
  // `sources_` is built from `config_`, not from the parameter, which has been moved from by then.
  // This relies on `config_` being declared before `sources_`; swapping the two members would read
  // a config that does not exist yet.
  explicit ManagerCommandModePorts(CommandModeConfig config)
      : config_(std::move(config)), sources_(make_manager_instruction_sources(config_)) {}

  bool post_process_enabled() override { return config_.settings().post_process_enabled; }
  bool dictation_allowed() override { return !config_.account || !config_.account->sign_in_required(); }
  void enter_command_overlay_mode() override {
    // The session starts before the page is told, so that anything the emit reads from it already
    // shows command mode.
    config_.session->start();
    config_.emit_overlay_mode();
  }
  void start_scope_detection() override {
    // Reading another program's field can be slow, so it leaves the caller's thread. The captures
    // are copies of the single parts and not `this`.
    config_.executor->spawn_blocking([session = config_.session, emit = config_.emit_overlay_mode,
                                      field = config_.run.field, records = config_.run.records] {
      const auto scope = delivery::field_write::read_scope(field, records->last_delivered_text());
      using Kind = delivery::field_write::CommandScope::Kind;
      // The session may have ended while the field was being read; a late answer must not bring a
      // scope back to the overlay.
      if (scope.kind == Kind::Nothing || !session->active()) return;
      // With nothing already ruled out, any kind but a selection is reported as "own".
      session->set_scope(scope.kind == Kind::Selection ? "selection" : "own");
      emit();
    });
  }
  void unregister_cancel_binding() override {
    if (config_.unregister_cancel_binding) config_.unregister_cancel_binding();
  }
  void remove_mute() override { config_.recording->withdraw_dictation_mute(); }
  void play_stop_sound() override { config_.recording->feedback().play_stop_sound(); }
  std::uint64_t cancel_generation() override { return config_.recording->operation_generation(); }
  void spawn_command_run(std::string binding_id, std::uint64_t generation) override {
    // The task owns a copy of the run context and a share of the sources.
    config_.executor->spawn_blocking([run = config_.run, sources = sources_, binding_id, generation] {
      // Recognition is handed over as a callback, so the run decides when it happens. The lambda
      // refers to the task's own captures and must therefore be called before `run` returns.
      delivery::command_mode::run(run, [&] { return recognise_instruction(*sources, binding_id, generation); });
    });
  }

 private:
  CommandModeConfig config_;
  std::shared_ptr<InstructionSources> sources_;
};

}  // namespace

// Blocks until the recording has stopped and a source has answered, so it belongs on a worker
// thread. `generation` is the number current when the run was requested.
Instruction recognise_instruction(InstructionSources& sources, const std::string& binding_id,
                                  std::uint64_t generation) {
  actions_log()->debug("Command mode: stop task running");
  const auto stop_start = Steady::now();
  auto samples = sources.stop_recording(binding_id, generation);
  if (!samples) {
    actions_log()->debug("Command mode: no recording to stop");
    return cancelled();
  }
  // The number is compared after the stop, since a cancel can arrive while the stop is blocking.
  // For example, a run begun with 7 that now finds 8 is dropped. The live feed and the hosted
  // stream are both closed here because no later step will do so.
  if (sources.cancel_generation() != generation || samples->empty()) {
    actions_log()->debug("Command mode: cancelled or empty recording");
    sources.end_stream_feed();
    sources.abandon_stream();
    return cancelled();
  }
  actions_log()->debug("Command mode: recording stopped, {} samples, {}ms", samples->size(), ms_since(stop_start));

  auto step = Steady::now();
  auto text = sources.finish_stream();
  actions_log()->debug("Command mode: hosted result {} after {}ms", presence(text), ms_since(step));
  // The upload is the second hosted attempt and works from the complete samples, so text the
  // stream failed to deliver can still be obtained.
  if (blank(text)) {
    step = Steady::now();
    text = sources.upload(*samples);
    actions_log()->debug("Command mode: uploaded result {} after {}ms", presence(text), ms_since(step));
  }
  step = Steady::now();
  if (!blank(text)) {
    // With hosted text in hand the live feed is ended without asking for its result, which saves
    // waiting for it.
    sources.end_stream_feed();
    actions_log()->debug("Command mode: streamed result with text after {}ms", ms_since(step));
    return heard(std::move(*text));
  }
  auto live = live_text(sources.finish_live());
  actions_log()->debug("Command mode: streamed result {} after {}ms", live.label, ms_since(step));
  // A timed-out live result ends the run with its message; the whole recording is not tried after
  // it.
  if (live.error) {
    return failed(*live.error);
  }
  if (live.text) return heard(std::move(*live.text));
  actions_log()->debug("Command mode: recognising the instruction on the device");
  // The last source. Its text is passed on even when blank, since nothing is left to fall back to.
  auto recognised = sources.transcribe_on_device(*samples);
  if (!recognised) return failed(recognised.error().message);
  return heard(std::move(*recognised));
}

// The switch has no default, so a compiler that checks enum coverage can point out a newly added
// hosted error that has no case.
RefineError refine_error_of(hosted::HostedError error) {
  using hosted::HostedError;
  switch (error) {
    case HostedError::not_signed_in:
      return RefineError::NotSignedIn;
    case HostedError::unauthorized:
      return RefineError::Unauthorized;
    case HostedError::rate_limited:
      return RefineError::RateLimited;
    case HostedError::rejected:
      return RefineError::Rejected;
    case HostedError::unreachable:
      return RefineError::Unreachable;
    case HostedError::timed_out:
      return RefineError::TimedOut;
    case HostedError::empty:
      return RefineError::Empty;
    case HostedError::not_an_edit:
      return RefineError::NotAnEdit;
    case HostedError::unusable_answer:
      return RefineError::UnusableAnswer;
    case HostedError::unsupported:
      return RefineError::Unsupported;
    // The audio errors have no counterpart in command mode and are reported as a general service
    // failure.
    case HostedError::service_failed:
    case HostedError::audio_too_long:
    case HostedError::audio_too_short:
    case HostedError::audio_too_large:
      break;
  }
  return RefineError::ServiceFailed;
}

std::shared_ptr<delivery::command_mode::CommandEditor> make_hosted_command_editor(
    std::shared_ptr<hosted::ServiceContext> service) {
  return std::make_shared<HostedCommandEditor>(std::move(service));
}

// The returned function can be called repeatedly and keeps the session and the UI alive for as
// long as it exists.
std::function<void()> make_command_end_overlay(std::shared_ptr<overlay::CommandModeSession> session,
                                               std::function<void()> emit_overlay_mode,
                                               std::shared_ptr<DictationUi> ui) {
  return [session = std::move(session), emit = std::move(emit_overlay_mode), ui = std::move(ui)] {
    session->end();
    emit();
    // An ended state that is still the newest thing on the overlay, such as a notice about this
    // run, stays visible; the tray goes idle either way.
    if (!ui->outcome_is_newest()) ui->hide_overlay();
    ui->set_tray(TrayState::Idle);
  };
}

std::shared_ptr<InstructionSources> make_manager_instruction_sources(const CommandModeConfig& config) {
  return std::make_shared<ManagerInstructionSources>(config);
}

std::shared_ptr<CommandModePorts> make_command_mode_ports(CommandModeConfig config) {
  return std::make_shared<ManagerCommandModePorts>(std::move(config));
}

// Each call copies the context into a new task, so the function can be used again while an earlier
// undo is still running.
std::function<void()> make_spawn_undo(delivery::command_mode::CommandModeContext run,
                                      std::shared_ptr<Executor> executor) {
  return [run = std::move(run), executor = std::move(executor)] {
    executor->spawn_blocking([run] { delivery::command_mode::undo(run); });
  };
}

}  // namespace parlavo::dictation
