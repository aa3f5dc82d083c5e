/*
 * Creates the managers, then the tray, the overlay windows and the updater, and stores them in the
 * shared DesktopParts, where later steps and callbacks find them. Each manager is built on the one
 * before it: the models go into the recognition, the recognition into the recording. Callbacks
 * that need a part made later hold a copy of its slot and look into it when they run. Only a
 * failed manager or history makes the initialisation return false, and the managers made so far
 * are then dropped. In the managers, tray and overlays, a step's name is marked before its work
 * begins.
 */
#include "shell/desktop/initialize_app.hpp"

#include <fmt/format.h>

#include "audio_io/pulse/pulse_endpoint_control.hpp"
#include "audio_io/pulse/pulse_host.hpp"
#include "commands/history_adapters.hpp"
#include "commands/level_preview.hpp"
#include "commands/settings_effects.hpp"
#include "commands/usage_counters.hpp"
#include "diagnostics/crash/crash_module.hpp"
#include "diagnostics/crash/report.hpp"
#include "engine/bindings/model.hpp"
#include "framework/core/app.hpp"
#include "framework/gtk/gtk_host.hpp"
#include "framework/services/autostart.hpp"
#include "framework/services/interfaces.hpp"
#include "managers/audio/recording_manager.hpp"
#include "managers/history/startup.hpp"
#include "managers/model/model_manager.hpp"
#include "managers/transcription/transcription_manager.hpp"
#include "notices/notice_center.hpp"
#include "notices/recording_cards.hpp"
#include "notices/save_failure_notices.hpp"
#include "overlay/delays.hpp"
#include "overlay/level_forwarding.hpp"
#include "overlay/recording_overlay.hpp"
#include "pipeline/kept_custom_words.hpp"
#include "pipeline/word_lists.hpp"
#include "platform/desktop.hpp"
#include "runtime/log.hpp"
#include "runtime/resources.hpp"
#include "settings/data_dir.hpp"
#include "settings/settings_store.hpp"
#include "shell/desktop/desktop_adapters.hpp"
#include "shell/desktop/desktop_updater.hpp"
#include "shell/desktop/guarded_thread.hpp"
#include "shell/heap_trim.hpp"
#include "shell/log_targets.hpp"
#include "tray/desktop_theme.hpp"
#include "tray/tray_icon.hpp"
#include "tray/tray_menu.hpp"
#include "updater/updater.hpp"

namespace parlavo::shell {
namespace {

// Turns the payload into text here and emits it as raw JSON, so the key order of the ordered
// object is kept. The emitter holds the app by reference, so the app must outlive the managers
// that are given it.
model::EventEmitter window_events(fw::App& app) {
  return [&app](std::string_view name, const nlohmann::ordered_json& payload) {
    (void)app.events().emit(name, fw::RawJson{payload.dump()});
  };
}

// Collects what the recording manager calls out to. It runs before start_overlays, so the notice
// slot is still empty; the callback holds a copy of the slot and finds the notice centre once that
// step has filled it.
recording::RecordingServices recording_services(const DesktopParts& parts,
                                                const std::shared_ptr<transcription::TranscriptionManager>& recognition) {
  auto& app = *parts.app;
  recording::RecordingServices services;
  services.host = audio_io::make_pulse_host();
  services.endpoints = audio_io::make_pulse_endpoint_control();
  services.settings = parts.settings;
  services.raise_notice = [notices = parts.notices](recording::Notice notice) {
    raise_card(notices, notices::card_of(notice));
  };
  // The feed is fetched once and captured, so a block of samples reaches it without a detour
  // through the recognition manager.
  const auto feed = recognition->live_feed();
  services.live_feed.push_samples = [feed](std::span<const float> block) { feed->push_samples(block); };
  services.live_feed.push_silence = [feed](std::size_t samples) { feed->push_silence(samples); };
  auto preview = app.state().try_get<commands::LevelPreview>();
  services.level_preview_active = [preview] { return preview && preview->active.load(); };
  const auto flag = parts.overlay_flag;
  // The overlay draws only the latest level: a hidden one is not woken for each.
  app.events().keep_latest_while_hidden("mic-level");
  // The two flag pointers use the aliasing constructor: each points at one atomic but shares
  // ownership of the object around it. The forwarder thus reads the live values, and the atomics
  // cannot vanish while it exists.
  auto forwarder = std::make_shared<overlay::MicLevelForwarder>(
      parts.desktop, make_system_clock(), std::shared_ptr<const std::atomic<bool>>(flag, &flag->enabled),
      std::shared_ptr<const std::atomic<bool>>(preview, &preview->active),
      std::make_shared<commands::UsageCounters>(parts.telemetry));
  // This callback and the next share one forwarder, so levels and microphone signals meet in the
  // same state.
  services.forward_mic_levels = [forwarder](std::span<const float> frame) { forwarder->forward_mic_levels(frame); };
  services.on_microphone_signal = [forwarder](bool alive) { forwarder->on_microphone_signal(alive); };
  services.sign_in_required = [account = parts.account] { return account && account->sign_in_required(); };
  return services;
}

// The folder the tray's "resources/…" pictures are resolved against: the
// parent of the resource folder that holds them.
std::filesystem::path tray_resource_dir() {
  // Two steps up from the picture: for /opt/app/resources/tray_idle.png the answer is /opt/app,
  // and "resources/tray_idle.png" resolves against it again. If the picture is not found, the
  // program's own folder serves instead.
  if (auto picture = resolve_resource("tray_idle.png")) return picture->parent_path().parent_path();
  return executable_path().parent_path();
}

void register_managed_state(DesktopParts& parts) {
  auto& state = parts.app->state();
  // The manager itself is registered, not the slot around it.
  state.manage(parts.recording.get());
  state.manage(parts.models);
  state.manage(parts.recognition);
  state.manage(parts.history);
}

// Steps 7 to 10: the system theme, the tray icon with its menu, log-on start.
void start_tray(DesktopParts& parts, const MarkStep& mark) {
  auto& app = *parts.app;
  mark("system theme");
  auto host = parts.host;
  auto theme = std::make_shared<tray::DesktopSystemTheme>(
      platform::Desktop::open_colour_scheme(),
      [host]() -> std::optional<bool> { return host->system_theme() == fw::Theme::Light; },
      [host]() -> std::optional<bool> {
        // With no main window this source gives no answer, which is different from answering
        // "dark".
        if (!host->exists("main")) return std::nullopt;
        return host->theme() == fw::Theme::Light;
      });
  mark("tray icon");
  tray::DesktopTrayConfig config;
  config.settings = parts.settings;
  // The notice slot is passed on while still empty, because start_overlays runs after the tray.
  // The copy shares its cell, so the menu sees the notice centre from then on.
  config.neighbours = std::make_shared<DesktopTrayNeighbours>(TrayNeighbourParts{
      .app = parts.app,
      .front = main_window_front(parts),
      .gate = parts.gate,
      .recording = parts.recording,
      .models = parts.models,
      .updater = parts.updater,
      .notices = parts.notices,
      .cancel_current_operation = [app = parts.app] {
        // Looked up at each call, so the tray does not depend on the canceller being registered
        // before it.
        if (auto canceller = app->state().try_get<commands::OperationCanceller>())
          canceller->cancel_current_operation();
      }});
  config.theme = theme;
  config.windows = std::make_shared<DesktopTrayWindows>(parts.host);
  config.resource_dir = tray_resource_dir();
  // Without a data folder the path keeps its default, and the tray is started all the same.
  if (auto data = settings::app_data_dir()) config.history_db = *data / "history.db";
  config.help_base = parts.origins.help_base;
  config.no_tray = parts.args.no_tray;
  *parts.tray = tray::start_desktop_tray(app.main_thread(), std::move(config));
  // A desktop that turns dark or light while the program keeps its own theme
  // reports no window theme change; the panel's picture follows it all the same.
  host->on_system_theme_change([tray = parts.tray](fw::Theme theme) {
    log::get("parlavo_app_lib")->info("Desktop theme changed to: {}", theme == fw::Theme::Light ? "Light" : "Dark");
    // The current tray state is passed in again: a theme change swaps the picture and leaves the
    // state alone.
    if (tray->icon) tray->icon->change_tray_icon(tray->shared->state.get());
  });
  mark("tray menu");
  // The payload is ignored; the event only says that the menu is due for an update.
  app.events().listen("model-state-changed", [tray = parts.tray](const fw::RawJson&) {
    if (tray->menu) tray->menu->update_tray_menu();
  });
  mark("autostart registration");
  // Done at each start and in both directions, so a registration that was changed from outside is
  // brought back in line with the setting. The results are dropped: a failure here must not stop
  // the start.
  if (auto autostart = app.state().try_get<fw::Autostart>()) {
    if (parts.settings->get_settings().autostart_enabled) {
      (void)autostart->enable();
    } else {
      (void)autostart->disable();
    }
  }
}

// A data folder that stops taking writes gets its card: settings, history
// rows and recordings each report their writes (a settings write that failed
// before this is reported at once).
void watch_save_failures(DesktopParts& parts) {
  auto folder = settings::app_data_dir();
  if (!folder) return;
  // The callbacks hold the centre weakly, so a write watcher does not keep it alive. Once it is
  // gone, raising and dismissing do nothing and the question whether a card is up is answered with
  // false.
  std::weak_ptr<notices::NoticeCenter> center = parts.notices.get();
  parts.save_failures = std::make_shared<notices::SaveFailureNotices>(
      *folder, notices::SaveFailureNotices::Outlets{[center](notices::Notice notice) {
                                                      if (auto c = center.lock()) c->raise(std::move(notice));
                                                    },
                                                    [center](std::uint32_t id) {
                                                      if (auto c = center.lock()) c->dismiss_notice(id);
                                                    },
                                                    [center](std::uint32_t id) {
                                                      auto c = center.lock();
                                                      return c && c->is_up(id);
                                                    }});
  // Builds one callback per kind of write: watcher(SaveKind::Settings) gives a function that takes
  // only the outcome and adds the kind itself. The weak pointer leaves parts.save_failures as the
  // owner.
  const auto watcher = [failures = std::weak_ptr(parts.save_failures)](notices::SaveKind kind) {
    return [failures, kind](const Status& outcome) {
      if (auto f = failures.lock()) f->write_done(kind, outcome);
    };
  };
  // Registered only now that the notice object is in place, because an earlier failed settings
  // write is reported during this very call.
  parts.settings->watch_writes(watcher(notices::SaveKind::Settings));
  if (parts.history) parts.history->watch_row_writes(watcher(notices::SaveKind::HistoryRow));
}

// Steps 11 to 13: the two auxiliary windows and the notice worker.
void start_overlays(DesktopParts& parts, const MarkStep& mark) {
  auto settings = parts.settings;
  mark("recording overlay window");
  // Made before the overlay, which is created with it and shares it with whoever else reads it
  // from the parts.
  parts.command_session = std::make_shared<overlay::CommandModeSession>();
  parts.overlay = overlay::RecordingOverlay::create(
      parts.desktop,
      [settings] {
        // The settings are read on each call, so a new style or position takes effect without a
        // new overlay.
        const auto s = settings->get_settings();
        return overlay::OverlayChoice{s.overlay_style, s.overlay_position};
      },
      std::make_shared<overlay::ThreadDelays>(), parts.command_session);
  parts.overlay->create_recording_overlay();
  mark("notice overlay window");
  // Filling this slot is what makes the notice centre visible to the recording callbacks and the
  // tray, which copied the slot earlier.
  parts.notices = std::make_shared<notices::NoticeCenter>(parts.desktop, std::make_shared<notices::SteadyTimeline>(),
                                                        parts.card_lifetime);
  parts.notices->create_notice_overlay();
  parts.app->state().manage(parts.overlay.get());
  parts.app->state().manage(parts.notices.get());
  parts.notices->start();
  // Comes last because it takes the centre out of the slot, and a failed write from earlier can
  // raise its card at once.
  watch_save_failures(parts);
}

}  // namespace

// The slot is read when a job fails, not when this function is made, so the report goes to the
// crash module present at that time.
JobFailureReport crash_report_of(const LateSlot<diagnostics::crash::CrashModule>& crash_module) {
  return [crash_module](std::string_view job, std::string_view error) {
    const auto crash = crash_module.get();
    if (!crash || !crash->dir()) return;
    namespace c = diagnostics::crash;
    // The job is filed under the panic kind although the program goes on. For the job "word-list
    // warm-up" and the error "no space" the text reads "the word-list warm-up failed: no space".
    const auto report = c::new_report(*make_system_clock(), c::CrashKind::panic, crash->app_version(),
                                      fmt::format("the {} failed: {}", job, error), std::nullopt, std::string(job));
    if (!c::write_report(crash->dir()->path, report))
      app_log()->warn("the crash report of the {} could not be written", job);
  };
}

std::shared_ptr<const transcribe_cpp::Library> engine_library() {
  // The initialiser of a local static runs once even when several threads arrive together. A
  // failed opening is kept as well: later calls get null without another try and without a second
  // warning.
  static const auto library = []() -> std::shared_ptr<const transcribe_cpp::Library> {
    auto opened = transcribe_cpp::Library::open_default();
    if (!opened) {
      app_log()->warn("the engine library could not be opened: {}", opened.error().message);
      return nullptr;
    }
    return *opened;
  }();
  return library;
}

void DialogFailureUi::show_error(std::string_view title, std::string_view text) {
  // The dialog waits for the user as long as it takes; that is no stuck
  // start-up, and the process ends once it is closed.
  if (watch_) watch_->stand_down();
  auto dialogs = app_.state().try_get<fw::DialogService>();
  // Without a dialog backend nothing is shown and the call returns at once instead of waiting for
  // the user.
  if (!dialogs || !dialogs->backend()) return;
  dialogs->backend()->message(fw::MessageBox{std::string(title), std::string(text), fw::MessageBox::Kind::Error,
                                             fw::MessageBox::Buttons::Ok});
}

void DialogFailureUi::exit(int status) { app_.exit(status); }

// Nothing is created here; the lambdas run when create_managers calls them, in its order. What
// they copy from the parts is the state of this moment, so a part that is filled later must be
// captured as a slot, as the recording manager is, or reached through a reference.
ManagerFactories real_manager_factories(const DesktopParts& parts) {
  ManagerFactories f;
  f.model_manager = [settings = parts.settings, app = parts.app,
                     origins = parts.origins]() -> Result<std::shared_ptr<model::ModelManager>> {
    model::ModelManagerConfig config;
    config.app_data_dir = settings::app_data_dir();
    config.settings = settings;
    config.emit = window_events(*app);
    config.release_base = origins.models_base;
    config.limits.allow_loopback_http = origins.loopback;
    return model::ModelManager::create(std::move(config));
  };
  // The recognition manager comes before the recording manager it asks.
  f.transcription_manager = [settings = parts.settings, app = parts.app, lexicons = parts.lexicons,
                             custom_words = parts.custom_words, desktop = parts.platform_desktop,
                             recording = parts.recording, host = parts.host](
                                std::shared_ptr<model::ModelManager> models)
      -> Result<std::shared_ptr<transcription::TranscriptionManager>> {
    transcription::TranscriptionManagerConfig config;
    config.settings = settings;
    config.models = std::move(models);
    config.library = engine_library();
    config.emit = window_events(*app);
    config.lexicons = lexicons;
    config.custom_words = custom_words;
    // While the slot is empty the answer is false, and the device label further down is likewise
    // absent.
    config.is_recording = [recording] {
      const auto manager = recording.get();
      return manager && manager->is_recording();
    };
    config.input_idle_ms = desktop->input_idle_ms();
    // The runtime's sessions and arenas of the model went back to the heap:
    // returned to the system, or an idle program keeps them for nothing.
    if (host) config.engine_freed = [loop = &host->loop()] { trim_heap_after(*loop, std::chrono::seconds(1), "the model's unload"); };
    config.input_device_label = [recording]() -> std::optional<std::string> {
      const auto manager = recording.get();
      return manager ? manager->current_microphone().device : std::nullopt;
    };
    auto created = transcription::TranscriptionManager::create(std::move(config));
    if (!created) return fail("the recognition manager could not be created");
    return created;
  };
  // Made during the initialisation, which `parts` outlives.
  f.recording_manager = [&parts](std::shared_ptr<transcription::TranscriptionManager> recognition)
      -> Result<std::shared_ptr<recording::AudioRecordingManager>> {
    return std::make_shared<recording::AudioRecordingManager>(recording_services(parts, recognition));
  };
  f.history = [settings = parts.settings, app = parts.app](history::StartupFailureUi& ui,
                                                            const std::function<void()>& before_sweeps) {
    history::HistoryManagerConfig config;
    config.settings = settings;
    config.events = std::make_shared<commands::HubHistoryEvents>(*app);
    commands::AssetScopeHistoryGrant grant(app->state().try_get<fw::AssetScope>());
    return history::start_history(settings::app_data_dir(), std::move(config), grant, ui, before_sweeps);
  };
  return f;
}

bool create_managers(DesktopParts& parts, const ManagerFactories& factories, history::StartupFailureUi& ui,
                     const MarkStep& mark) {
  // One handler serves the three steps, since resetting a part that was not made yet does nothing.
  // If the recording manager fails, for instance, the models and the recognition are dropped and
  // the recording slot was empty anyway.
  const auto failed = [&](const char* step, const Error& error) {
    history::report_startup_failure(ui, step, error);
    parts.models.reset();
    parts.recognition.reset();
    parts.recording.reset();
    return false;
  };
  mark("model manager");
  auto models = factories.model_manager();
  if (!models) return failed("model manager", models.error());
  parts.models = *models;
  mark("transcription manager");
  auto recognition = factories.transcription_manager(parts.models);
  if (!recognition) return failed("transcription manager", recognition.error());
  parts.recognition = *recognition;
  mark("recording manager");
  auto recording = factories.recording_manager(parts.recognition);
  if (!recording) return failed("recording manager", recording.error());
  parts.recording = *recording;
  mark("history database");
  // The word lists, and the custom words with their index, are warmed
  // before the sweeps, so neither a long history nor a large dictionary
  // delays the first dictation's clean-up.
  const auto warm_up = [&parts] {
    if (auto lexicons = parts.lexicons)
      start_guarded_thread(
          "word-list warm-up",
          [lexicons, custom_words = parts.custom_words, settings = parts.settings] {
            (void)lexicons->dictionary_lexicons();
            if (custom_words && settings) (void)custom_words->for_settings(*settings->read_settings());
          },
          crash_report_of(parts.crash));
  };
  parts.history = factories.history(ui, warm_up);
  // The factory has already reported the failure, so the handler above is not used. Both running
  // managers are shut down before they are released, the recording first, because it pushes
  // samples into the recognition's live feed.
  if (!parts.history) {
    parts.recording->shutdown();
    parts.recognition->shutdown();
    parts.models.reset();
    parts.recognition.reset();
    parts.recording.reset();
    return false;
  }
  mark("transcribe-cpp backends");
  // A library that could not be opened does not end the start: the backends are skipped and the
  // remaining steps go on.
  if (auto library = engine_library()) transcription::init_transcribe_backends(*library, false);
  mark("managed state");
  register_managed_state(parts);
  return true;
}

bool initialize_app(DesktopParts& parts, const ManagerFactories& factories, history::StartupFailureUi& ui,
                    const MarkStep& mark) {
  if (!create_managers(parts, factories, ui, mark)) return false;
  start_tray(parts, mark);
  start_overlays(parts, mark);
  // Made after the overlays, so the notice centre it reports to is already in the parts.
  auto updater = make_desktop_updater(parts);
  parts.updater = updater;
  parts.app->state().manage(updater);
  // Called even when update checks are switched off; the updater is given the setting as it stands
  // now.
  updater->start_up(parts.settings->get_settings().update_checks_enabled);
  return true;
}

}  // namespace parlavo::shell
