/*
 * Wires the dictation pipeline together at start-up and leaves its entry points in the parts and
 * the application state. start_dictation builds in dependency order: hosted service, text
 * delivery, overlay and tray, the work after a stop, the recording ports, the action map, then the
 * coordinator that is given the actions. Some callbacks need the coordinator before it exists, so
 * they ask a slot that is filled once it runs. The helpers read a half-built DesktopDictation, so
 * the members each one uses must be set before it is called. Without text delivery the rest is
 * still built, minus command mode and pasting.
 */
#include "shell/desktop/desktop_dictation.hpp"

#include <exception>
#include <system_error>
#include <mutex>

#include "commands/app_state.hpp"
#include "commands/usage_counters.hpp"
#include "notices/save_failure_notices.hpp"
#include "delivery/command/command_records.hpp"
#include "delivery/fields/field_probes.hpp"
#include "delivery/fields/field_write.hpp"
#include "delivery/input_lock.hpp"
#include "delivery/paste.hpp"
#include "dictation/actions.hpp"
#include "dictation/after_stop_ports.hpp"
#include "dictation/command_run.hpp"
#include "dictation/coordinator.hpp"
#include "dictation/desktop_delivery.hpp"
#include "dictation/hosted_recognition.hpp"
#include "dictation/manager_ports.hpp"
#include "dictation/pointer_query.hpp"
#include "dictation/shortcut_handler.hpp"
#include "dictation/transcribe_ports.hpp"
#include "framework/core/app.hpp"
#include "framework/gtk/gtk_host.hpp"
#include "hosted/refine_client.hpp"
#include "hosted/stream_client.hpp"
#include "managers/audio/recording_manager.hpp"
#include "managers/model/model_manager.hpp"
#include "managers/transcription/recognition_run.hpp"
#include "managers/transcription/transcription_manager.hpp"
#include "overlay/recording_overlay.hpp"
#include "prompt/voice_styles.hpp"
#include "runtime/log.hpp"
#include "settings/settings_store.hpp"
#include "shell/desktop/desktop_delivery_setup.hpp"
#include "shell/desktop/desktop_dictation_ui.hpp"
#include "shell/desktop/guarded_thread.hpp"
#include "shell/desktop/desktop_rerecognition.hpp"
#include "shell/heap_trim.hpp"
#include "shell/log_targets.hpp"
#include "shortcuts/shortcut_registry.hpp"

namespace parlavo::shell {
namespace {

// Command mode's ports with field writes through the key simulator the
// main window's page asked for; until then a write finds none.
class InputFollowingCommandPorts final : public dictation::CommandModePorts {
 public:
  InputFollowingCommandPorts(dictation::CommandModeConfig config, dictation::InputLookup input)
      : config_(std::move(config)), input_(std::move(input)) {}

  // Each forwarded call asks current() again, so a key simulator that arrives between two calls is
  // used from the second one on.
  bool post_process_enabled() override { return current()->post_process_enabled(); }
  bool dictation_allowed() override { return current()->dictation_allowed(); }
  void enter_command_overlay_mode() override { current()->enter_command_overlay_mode(); }
  void start_scope_detection() override { current()->start_scope_detection(); }
  void unregister_cancel_binding() override { current()->unregister_cancel_binding(); }
  void remove_mute() override { current()->remove_mute(); }
  void play_stop_sound() override { current()->play_stop_sound(); }
  std::uint64_t cancel_generation() override { return current()->cancel_generation(); }
  void spawn_command_run(std::string binding_id, std::uint64_t generation) override {
    current()->spawn_command_run(std::move(binding_id), generation);
  }

 private:
  // Returns ports bound to the present key simulator. The first call builds them with whatever the
  // lookup finds, perhaps nothing; once a simulator appears the pointers differ and the ports are
  // built again; later calls reuse that object. A rebuilt object starts from config_ alone, so
  // state that must survive the switch has to be shared through the config.
  std::shared_ptr<dictation::CommandModePorts> current() {
    auto input = input_();
    // The lookup has already run by now; only the comparison and the rebuild happen under the
    // lock.
    std::lock_guard lock(mutex_);
    if (!ports_ || config_.run.field.input != input) {
      config_.run.field.input = std::move(input);
      ports_ = dictation::make_command_mode_ports(config_);
    }
    // The caller gets its own reference, which keeps these ports alive until its call returns even
    // if another thread replaces ports_ meanwhile.
    return ports_;
  }

  // Guards ports_ together with the input stored in config_: the two must match, or the comparison
  // in current() would keep ports built for another simulator.
  std::mutex mutex_;
  dictation::CommandModeConfig config_;
  dictation::InputLookup input_;
  std::shared_ptr<dictation::CommandModePorts> ports_;
};

// Puts the cancel routine behind the interface that commands fetch from the application state. It
// holds the same deps as the cancel action, so both ways of cancelling do the same work.
class DesktopCanceller final : public commands::OperationCanceller {
 public:
  explicit DesktopCanceller(dictation::CancelDeps deps) : deps_(std::move(deps)) {}
  void cancel_current_operation() override { dictation::cancel_current_operation(deps_); }

 private:
  dictation::CancelDeps deps_;
};

// The notice's "insert anyway": on the main thread, like every paste.
class DesktopTranscriptPaster final : public commands::TranscriptPaster {
 public:
  explicit DesktopTranscriptPaster(std::shared_ptr<delivery::PasteContext> paste) : paste_(std::move(paste)) {}
  void paste_transcript(const std::string& text, std::function<void(Status)> done) override {
    dictation::paste_transcript(*paste_, text, false, std::move(done));
  }

 private:
  std::shared_ptr<delivery::PasteContext> paste_;
};

// The context that the hosted clients, the refine step and the command editor share. Settings are
// read through the store on each request for them, so a change made by the user counts without
// rebuilding the context. The executor is handed over as a bare pointer and has to outlive the
// context.
std::shared_ptr<hosted::ServiceContext> service_context(const DesktopParts& parts) {
  auto service = std::make_shared<hosted::ServiceContext>();
  service->account = parts.account;
  service->settings = [store = parts.settings] { return store->get_settings(); };
  service->failures = std::make_shared<commands::UsageCounters>(parts.telemetry);
  service->lexicons = parts.lexicons;
  service->custom_words = parts.custom_words;
  service->executor = parts.executor.get();
  return service;
}

// Builds the function that picks the language for the model in use at the time of the call. With
// no current model, or one the model manager does not know, the user's choice is returned
// unchanged: a selected "de" stays "de". Otherwise the choice is resolved against the model's
// supported languages and its ability to detect one.
std::function<std::string(const settings::AppSettings&)> effective_language(
    std::shared_ptr<model::ModelManager> models, std::shared_ptr<transcription::TranscriptionManager> recognition) {
  return [models = std::move(models), recognition = std::move(recognition)](const settings::AppSettings& s) {
    const auto id = recognition ? recognition->get_current_model() : std::nullopt;
    const auto info = id && models ? models->get_model_info(*id) : std::nullopt;
    if (!info) return s.selected_language;
    return transcription::resolve_language_for_model(s.selected_language, info->supported_languages,
                                                     info->supports_language_detection);
  };
}

// The returned function refers to the app and does not own it, so the app must outlive whatever
// keeps the function.
dictation::PostToMain post_to_main(fw::App& app) {
  return [&app](std::function<void()> job) { return app.main_thread().post(std::move(job)); };
}

}  // namespace

class DesktopDictation {
 public:
  // The coordinator, once it runs; the parts built before it reach it here.
  // They are the coordinator's own actions, so the slot does not keep it:
  // the coordinator below does.
  class CoordinatorSlot {
   public:
    // Null before set() and again after the coordinator has gone, so callers must check. The
    // returned pointer keeps the coordinator alive while it is being used.
    std::shared_ptr<dictation::TranscriptionCoordinator> get() const {
      std::lock_guard lock(mutex_);
      return coordinator_.lock();
    }
    // Locked because assigning a weak_ptr while another thread calls lock() on it is a data race.
    void set(const std::shared_ptr<dictation::TranscriptionCoordinator>& coordinator) {
      std::lock_guard lock(mutex_);
      coordinator_ = coordinator;
    }

   private:
    mutable std::mutex mutex_;
    std::weak_ptr<dictation::TranscriptionCoordinator> coordinator_;
  };

  // Members are destroyed in reverse order of declaration. Put a new one above the coordinator if
  // an action may use it.
  std::shared_ptr<hosted::ServiceContext> service;
  std::shared_ptr<hosted::stream_client::StreamClient> stream;
  std::shared_ptr<dictation::DictationUi> ui;
  std::optional<DesktopDelivery> delivery;
  std::shared_ptr<dictation::AfterStopShared> shared = std::make_shared<dictation::AfterStopShared>();
  std::shared_ptr<CoordinatorSlot> slot = std::make_shared<CoordinatorSlot>();
  // Last, so its thread ends before anything its actions use.
  std::shared_ptr<dictation::TranscriptionCoordinator> coordinator;
};

namespace {

// Needs d.delivery and d.ui to be set: the optional is dereferenced without a check, so callers
// test it first. Used for the normal delivery after a stop and for the replay from history, which
// therefore paste under the same rules.
dictation::DesktopDeliveryConfig delivery_config(const DesktopParts& parts, const DesktopDictation& d) {
  dictation::DesktopDeliveryConfig config;
  config.paste = d.delivery->paste;
  // Asked for at delivery time, not copied here, so that a delivery can compare the count then
  // with an earlier one.
  config.cancel_generation = [recording = parts.recording.get()] { return recording->operation_generation(); };
  config.ui = d.ui;
  config.records = d.delivery->records;
  config.field_watch = d.delivery->field_watch;
  config.post_to_main = post_to_main(*parts.app);
  return config;
}

// The text clean-up's way to the hosted service and to the user. Dictations and the history's
// re-recognition each get a set made here, so both refine and report through the same service
// context and the same notices.
dictation::PostProcessServices post_process_services(const DesktopParts& parts, const DesktopDictation& d) {
  dictation::PostProcessServices services;
  services.refine = [service = d.service](const hosted::refine_client::RefineRequest& request,
                                          const hosted::CancelFlag& cancel) {
    return hosted::refine_client::refine(*service, request, cancel);
  };
  services.raise_notice = [ui = d.ui](recording::Notice notice) { ui->raise_notice(std::move(notice)); };
  services.sign_in_required = [ui = d.ui] { ui->raise_notice(dictation::sign_in_required_notice()); };
  services.executor = parts.executor.get();
  return services;
}

// Gathers what happens between the end of a recording and the delivered text. Delivery and the
// hold-back of a transcript are set only if their parts exist; the other callbacks are set in
// every case. The caller passes in the throttle because re-recognition shares it, so clean-up
// notices from both count together.
std::shared_ptr<dictation::AfterStopPorts> after_stop_ports(const DesktopParts& parts,
                                                            const DesktopDictation& d,
                                                            std::shared_ptr<dictation::CleanupNoticeThrottle> throttle) {
  dictation::AfterStopParts after;
  after.recording = parts.recording;
  after.transcription = parts.recognition;
  after.history = parts.history;
  after.settings = parts.settings;
  after.executor = parts.executor;
  after.ui = d.ui;
  after.device_label = [recording = parts.recording.get()] { return recording->current_microphone().device; };
  dictation::attach_hosted_recognition(after, d.stream, *d.service);
  if (auto held = parts.app->state().try_get<commands::HeldBackTranscript>()) {
    after.hold_back = [held](std::string text) { held->hold(std::move(text)); };
  }
  after.telemetry = parts.telemetry;
  after.reports = parts.report_queue;
  after.account = parts.account;
  // The trim waits until the text has surely been pasted: the paste runs on
  // the main thread after the processing has finished.
  MainLoop* loop = parts.host ? &parts.host->loop() : nullptr;
  // The slot is asked when processing ends, not now: the coordinator does not exist yet while
  // these ports are built. If it is already gone at shutdown, the message is skipped.
  after.processing_finished = [slot = d.slot, loop] {
    if (auto coordinator = slot->get()) coordinator->send_processing_finished();
    if (loop) trim_heap_after(*loop, std::chrono::seconds(2), "a dictation");
  };
  if (d.delivery) after.deliver = dictation::make_deliver_on_main(delivery_config(parts, d));
  after.effective_language = effective_language(parts.models, parts.recognition);
  after.post_process = post_process_services(parts, d);
  after.throttle = std::move(throttle);
  // Held weakly, so these ports do not keep the failure notices alive; an outcome that arrives
  // after they are gone is dropped.
  after.recording_written = [failures = std::weak_ptr(parts.save_failures)](const Status& outcome) {
    if (auto f = failures.lock()) f->write_done(notices::SaveKind::Recording, outcome);
  };
  return dictation::make_manager_after_stop_ports(std::move(after));
}

// Returns at once to its caller and runs the pipeline as a blocking job on the executor. The job
// holds its own references to the ports and the shared state, so it can finish after the action
// that started it has ended.
std::function<void(dictation::AfterStopRequest)> spawn_pipeline(std::shared_ptr<Executor> executor,
                                                                 std::shared_ptr<dictation::AfterStopPorts> ports,
                                                                 std::shared_ptr<dictation::AfterStopShared> shared) {
  return [executor, ports, shared](dictation::AfterStopRequest request) {
    executor->spawn_blocking([ports, shared, request = std::move(request)] {
      try {
        (void)dictation::run_dictation_pipeline(request, *ports, *shared);
      } catch (const std::exception& e) {
        // Caught inside the job, so a failed dictation ends with a log line and the exception does
        // not travel on into the executor.
        app_log()->error("The dictation pipeline failed: {}", e.what());
      }
    });
  };
}

// What the two transcribe actions need to start and stop a recording. The work after the stop
// comes in as `spawn`, so these ports do not know how it is run. Without text delivery the window
// fields keep their defaults.
std::shared_ptr<dictation::TranscribePorts> transcribe_ports(const DesktopParts& parts,
                                                             const DesktopDictation& d,
                                                             std::function<void(dictation::AfterStopRequest)> spawn) {
  dictation::TranscribeParts t;
  t.settings = parts.settings;
  // The value arrives as JSON text and is parsed so that it is nested as a value and not as a
  // quoted string: setting "x" with the text true gives {"setting":"x","value":true}. Parsing is
  // told not to throw on malformed text.
  t.announce_setting = [app = parts.app](std::string_view setting, std::string_view value_json) {
    auto payload = nlohmann::ordered_json::object();
    payload["setting"] = setting;
    payload["value"] = nlohmann::ordered_json::parse(value_json, nullptr, false);
    (void)app->events().emit("settings-changed", fw::RawJson{payload.dump()});
  };
  t.account = parts.account;
  t.models = parts.models;
  t.transcription = parts.recognition;
  t.recording = parts.recording;
  t.stream = d.stream;
  t.service = d.service;
  if (d.delivery) {
    t.windows = d.delivery->paste->windows;
    t.start_window = d.delivery->paste->start_window;
  }
  t.app_context = std::make_shared<dictation::AppContextSlot>();
  // Looked up once, here, so the hotkey registry must exist before start_dictation runs; one
  // created later would not be seen by these callbacks.
  auto registry = parts.shortcuts.get();
  t.register_cancel_binding = [registry](const std::string& binding_id) {
    if (registry) registry->register_cancel_shortcut(binding_id);
  };
  t.unregister_cancel_binding = [registry] {
    if (registry) registry->unregister_cancel_shortcut();
  };
  t.executor = parts.executor;
  t.spawn_after_stop = std::move(spawn);
  return dictation::make_transcribe_ports(std::move(t));
}

// Builds the cancel routine's ports, paired with the dictation's UI. It has to run after d.ui and
// d.stream are set, since both are copied here; the coordinator comes through the slot because it
// is created later from actions that already contain this routine.
dictation::CancelDeps cancel_deps(const DesktopParts& parts, const DesktopDictation& d) {
  dictation::ManagerCancelParts c;
  c.recording = parts.recording;
  c.transcription = parts.recognition;
  auto registry = parts.shortcuts.get();
  c.unregister_cancel_binding = [registry] {
    if (registry) registry->unregister_cancel_shortcut();
  };
  c.abandon_hosted_stream = [stream = d.stream] { stream->abandon(); };
  c.coordinator = [slot = d.slot] { return slot->get(); };
  c.executor = parts.executor;
  return {dictation::make_manager_cancel_ports(std::move(c)), d.ui};
}

// The context for one command run or one undo; it needs d.delivery and d.ui. The key simulator is
// not assigned here, because it may not exist yet: InputFollowingCommandPorts and spawn_undo each
// put the present one into run.field.input when they are called.
delivery::command_mode::CommandModeContext command_run_context(const DesktopParts& parts,
                                                               const DesktopDictation& d) {
  delivery::command_mode::CommandModeContext run;
  run.records = d.delivery->records;
  run.field.focus = std::make_shared<delivery::fields::AccessibleFocusedEditor>(d.delivery->fields);
  run.field.timer = d.delivery->paste->timer;
  run.field.post_to_main = post_to_main(*parts.app);
  // Ties the field writes to the same paste entry that dictations use, so that both go through one
  // PasteContext.
  delivery::field_write::join_paste_entry(run.field, d.delivery->paste);
  run.editor = dictation::make_hosted_command_editor(d.service);
  run.settings = [store = parts.settings] { return store->get_settings(); };
  run.term_list = [](const std::vector<std::string>& words) { return prompt::term_list(words); };
  run.clipboard = d.delivery->paste->clipboard;
  run.raise_notice = [ui = d.ui](recording::Notice notice) { ui->raise_notice(std::move(notice)); };
  auto overlay = parts.overlay.get();
  run.end_overlay = dictation::make_command_end_overlay(
      parts.command_session, [overlay] { if (overlay) overlay->emit_overlay_mode(); }, d.ui);
  return run;
}

// A lookup and not a value, because the simulator is put into the application state later, by
// initialize_input_simulator; until then the result is null. The app is held by reference and must
// outlive the lookup.
dictation::InputLookup input_lookup(fw::App& app) {
  return [&app] { return app.state().try_get<delivery::InputState>(); };
}

// Builds command mode on top of the plain transcribe action, passed in as `start`. Call it only
// with delivery set, as command_run_context dereferences it.
std::shared_ptr<dictation::ShortcutAction> command_mode_action(const DesktopParts& parts,
                                                               const DesktopDictation& d,
                                                               std::shared_ptr<dictation::ShortcutAction> start) {
  dictation::CommandModeConfig config;
  config.recording = parts.recording;
  config.transcription = parts.recognition;
  config.stream = d.stream;
  config.service = d.service;
  config.account = parts.account;
  config.settings = [store = parts.settings] { return store->get_settings(); };
  config.run = command_run_context(parts, d);
  config.session = parts.command_session;
  auto overlay = parts.overlay.get();
  config.emit_overlay_mode = [overlay] {
    if (overlay) overlay->emit_overlay_mode();
  };
  auto registry = parts.shortcuts.get();
  config.unregister_cancel_binding = [registry] {
    if (registry) registry->unregister_cancel_shortcut();
  };
  config.executor = parts.executor;
  auto ports = std::make_shared<InputFollowingCommandPorts>(std::move(config), input_lookup(*parts.app));
  return std::make_shared<dictation::CommandModeAction>(std::move(ports), d.ui, std::move(start));
}

// The context is built once, and each undo works on a copy with the simulator found at that
// moment. An undo before the simulator exists runs with a null input, and a later one finds it
// without anything being rebuilt.
std::function<void()> spawn_undo(const DesktopParts& parts, const DesktopDictation& d) {
  return [run = command_run_context(parts, d), executor = parts.executor, input = input_lookup(*parts.app)] {
    auto with_input = run;
    with_input.field.input = input();
    dictation::make_spawn_undo(std::move(with_input), executor)();
  };
}

// Publishes the pipeline to the commands. It must run after the coordinator is stored in d,
// because the pointer is copied into the state here.
void manage_dictation_state(const DesktopParts& parts, const DesktopDictation& d,
                            const dictation::CancelDeps& cancel,
                            std::shared_ptr<dictation::CleanupNoticeThrottle> throttle) {
  auto& state = parts.app->state();
  state.manage(d.coordinator);
  // The state is queried by type, so objects are registered under the interface that commands ask
  // for; registering the concrete class would leave those lookups empty.
  state.manage(std::static_pointer_cast<commands::OperationCanceller>(std::make_shared<DesktopCanceller>(cancel)));
  if (d.delivery) {
    state.manage(std::static_pointer_cast<commands::TranscriptPaster>(
        std::make_shared<DesktopTranscriptPaster>(d.delivery->paste)));
  }
  RerecognitionParts r{d.service, parts.recognition, parts.settings, post_process_services(parts, d),
                       std::move(throttle), effective_language(parts.models, parts.recognition)};
  state.manage(make_rerecognition_services(std::move(r)));
}

// The start-up cannot go on without the coordinator's thread.
std::shared_ptr<dictation::TranscriptionCoordinator> start_coordinator(dictation::CoordinatorDeps deps) {
  try {
    return std::make_shared<dictation::TranscriptionCoordinator>(std::move(deps));
  } catch (const std::system_error& e) {
    end_without_thread("the coordinator thread must start", e);
  }
}

}  // namespace

void start_dictation(DesktopParts& parts) {
  auto d = std::make_shared<DesktopDictation>();
  d->service = service_context(parts);
  d->stream = std::make_shared<hosted::stream_client::StreamClient>(*d->service);
  // Delivery comes before the UI and the ports, since both take objects from it. A failure here is
  // logged and start-up goes on: recording and recognition still work, but the deliver callback
  // stays unset.
  auto delivered = make_desktop_delivery(parts);
  if (delivered) {
    d->delivery = std::move(*delivered);
    parts.paste = d->delivery->paste;
  } else {
    app_log()->error("Text delivery could not be set up; dictations will not be pasted: {}", delivered.error().message);
  }
  std::shared_ptr<dictation::DictationUi> ui =
      std::make_shared<DesktopDictationUi>(parts.overlay, parts.tray, parts.notices);
  // With delivery, the UI is wrapped so that it can reset the remembered start window. Everything
  // below must take d->ui and not the local `ui`, which has been moved from in that case.
  d->ui = d->delivery ? dictation::with_start_window_reset(std::move(ui), d->delivery->paste->start_window) : ui;

  auto throttle = std::make_shared<dictation::CleanupNoticeThrottle>(make_system_clock());
  auto pipeline = spawn_pipeline(parts.executor, after_stop_ports(parts, *d, throttle), d->shared);
  auto ports = transcribe_ports(parts, *d, std::move(pipeline));
  // One warm-up mark and one fallback count for both bindings.
  const dictation::TranscribeDeps transcribe_deps{ports, d->ui};
  // The flag is the only difference between the two actions: false for the plain binding, true for
  // the one with post-processing.
  auto transcribe = std::make_shared<dictation::TranscribeAction>(transcribe_deps, false);
  auto transcribe_post = std::make_shared<dictation::TranscribeAction>(transcribe_deps, true);

  // One set of cancel deps serves the cancel binding, the recovery after a failure and the managed
  // canceller.
  const auto cancel = cancel_deps(parts, *d);
  dictation::ActionMapParts map;
  map.transcribe = transcribe;
  map.transcribe_with_post_process = transcribe_post;
  map.cancel = cancel;
  map.package_name = "parlavo";
  if (d->delivery) {
    map.spawn_replay =
        dictation::make_spawn_replay(parts.history, delivery_config(parts, *d), parts.executor);
    map.command_mode = command_mode_action(parts, *d, transcribe);
    map.spawn_undo = spawn_undo(parts, *d);
  } else {
    // Both bindings stay usable without delivery and leave a log line when pressed. Command mode
    // gets no action here.
    map.spawn_replay = map.spawn_undo = [] { app_log()->warn("No text delivery on this desktop: nothing is pasted"); };
  }
  auto actions = dictation::build_action_map(std::move(map));

  dictation::CoordinatorDeps deps;
  deps.actions = actions;
  deps.is_recording = [recording = parts.recording.get()] { return recording->is_recording(); };
  // The overlay and the tray are reset explicitly after the cancel, so they end up hidden and idle
  // whatever the cancel itself did with them.
  deps.recover_after_failure = [cancel] {
    dictation::cancel_current_operation(cancel);
    cancel.ui->hide_overlay();
    cancel.ui->set_tray(dictation::TrayState::Idle);
  };
  d->coordinator = start_coordinator(std::move(deps));
  // From here on the slot answers. Callbacks that asked earlier got null, which is why they check.
  d->slot->set(d->coordinator);

  dictation::ShortcutHandlerDeps handler;
  handler.read_settings = [store = parts.settings] { return store->get_settings(); };
  handler.actions = actions;
  handler.coordinator = [slot = d->slot] { return slot->get(); };
  handler.is_recording = [recording = parts.recording.get()] { return recording->is_recording(); };
  // The handler keeps its own copy of the deps and asks the slot on each key event, so it does not
  // extend the coordinator's life.
  parts.handle_shortcut_event = std::make_shared<HotkeyHandler>(
      [handler](std::string_view binding, std::string_view hotkey, bool pressed) {
        dictation::handle_shortcut_event(handler, binding, hotkey, pressed);
      });

  manage_dictation_state(parts, *d, cancel, throttle);
  // Handed over last, as the calls above still read through d. From now on coordinator_of returns
  // the coordinator.
  parts.dictation = std::move(d);
  app_log()->info("The dictation pipeline is ready");
}

std::shared_ptr<dictation::TranscriptionCoordinator> coordinator_of(const DesktopParts& parts) {
  return parts.dictation ? parts.dictation->coordinator : nullptr;
}

}  // namespace parlavo::shell
