/*
 * Carries out a normal start on the main thread in a fixed order: the watchdog, the main window
 * and its guard, the account, reports and crash module, then the managers with tray and overlays,
 * the dictation, and at the end the gate and the microphone threads. What the steps make is kept
 * in the shared DesktopParts or in this object, and later steps rely on it being there. run()
 * returns an error only for a main window that could not be built. A failed initialisation has its
 * own dialog and exit, and an account that cannot be set up throws.
 */
#include "shell/desktop/normal_setup.hpp"

#include <thread>

#include "audio_io/pulse/pulse_endpoint_control.hpp"
#include "commands/app_state.hpp"
#include "commands/diagnostics_install.hpp"
#include "commands/dictionary_install.hpp"
#include "commands/machine_profile.hpp"
#include "commands/settings_effects.hpp"
#include "dictation/coordinator.hpp"
#include "framework/core/app.hpp"
#include "framework/desktop/tray.hpp"
#include "framework/gtk/gtk_host.hpp"
#include "hosted/local_reports.hpp"
#include "managers/account/account_state.hpp"
#include "managers/account/app_gate.hpp"
#include "managers/account/credential_entry.hpp"
#include "managers/audio/recording_manager.hpp"
#include "managers/model/model_manager.hpp"
#include "platform/desktop.hpp"
#include "runtime/log.hpp"
#include "settings/data_dir.hpp"
#include "settings/settings_store.hpp"
#include "shell/desktop/desktop_adapters.hpp"
#include "shell/desktop/desktop_dictation.hpp"
#include "shell/desktop/desktop_hotkeys.hpp"
#include "shell/desktop/desktop_windows.hpp"
#include "shell/desktop/guarded_thread.hpp"
#include "shell/heap_trim.hpp"
#include "shell/desktop/initialize_app.hpp"
#include "shell/log_setup.hpp"
#include "shell/log_targets.hpp"
#include "shell/single_instance_guard.hpp"
#include "shell/desktop/startup_rules.hpp"
#include "shell/startup_watch.hpp"
#include "shell/webview_orphans.hpp"
#include "shell/window_guard.hpp"
#include "tray/tray_icon.hpp"

namespace parlavo::shell {
namespace {

// A thread the start-up cannot do without: its failure ends the process
// with the message that names it.
NamedThread required_thread(const char* name, const char* message, std::function<void(std::stop_token)> body) {
  try {
    return NamedThread(name, std::move(body));
  } catch (const std::system_error& e) {
    // Does not return, so a caller that gets past required_thread holds a running thread.
    end_without_thread(message, e);
  }
}

}  // namespace

NormalSetup::NormalSetup(std::shared_ptr<DesktopParts> parts, SingleInstanceGuard* guard, std::vector<std::string> argv)
    : parts_(std::move(parts)), guard_(guard), argv_(std::move(argv)) {}

void NormalSetup::mark(std::string_view step) { parts_->watch->mark(step); }

std::expected<void, std::string> NormalSetup::run() {
  auto& app = *parts_->app;
  // First of all steps, so the marks set from here on fall under the watchdog's eye.
  start_watchdog();
  end_leftover_web_processes();
  mark(startup_step::kMainWindow);
  if (auto built = build_desktop_main_window(parts_->app, parts_->host, parts_->main_page); !built) {
    app_log()->error("Main window build returned an error: {}", built.error().message);
    return std::unexpected(built.error().message);
  }
  // Only after the build, so the guard does not start out with a window that was never there.
  start_window_guard();
  apply_theme_and_log_level();
  start_account();
  start_local_reports();
  // Filled before the side jobs start, because their failure reports look for the crash module in
  // this slot.
  parts_->crash = commands::start_crash_module(app);
  parts_->telemetry = commands::start_telemetry(app);
  mark(startup_step::kHealingMute);
  heal_mute();

  DialogFailureUi failure_ui(app, parts_->watch);
  // On failure the dialog has been shown and the exit asked for already, so this returns without
  // an error and the failure is not reported a second time.
  if (!initialize_app(*parts_, real_manager_factories(*parts_), failure_ui, [this](const char* step) { mark(step); }))
    return {};
  // The sweep works on the dictionary state, which reads the history.
  start_dictionary();
  start_dictation_pipeline();
  // The microphone level forwarder has pointed at this atomic since the recording manager was
  // made, and sees the setting from here on. With the overlay style None it reads false.
  parts_->overlay_flag->enabled.store(parts_->settings->get_settings().overlay_style != settings::OverlayStyle::None);
  start_accelerator_warm_up();
  if (parts_->args.no_tray && parts_->tray->icon) parts_->tray->icon->set_tray_visibility(false);
  // Asked only now because the answer depends on the tray's indicator, which initialize_app
  // creates.
  if (!hidden_start()) {
    mark(startup_step::kShowingMainWindow);
    show_main_window(main_window_front(*parts_));
  }
  ask_for_simulated_keys(*parts_);
  finish_start_up();
  // The listener goes in before the gate is first applied, so an account change between the two
  // calls is not missed.
  account::install_gate_listener(*parts_->account, parts_->gate);
  parts_->gate->apply_gate();
  start_microphone_threads();
  // By then the pages have loaded and the capture's pre-warm and the
  // background loads that follow the start-up have usually run.
  if (parts_->host) trim_heap_after(parts_->host->loop(), std::chrono::seconds(5), "the start-up");
  return {};
}

void NormalSetup::start_watchdog() {
  // Read on this thread before the other one exists, so the time it takes to get going counts as
  // part of the start-up.
  const auto started = parts_->watch_clock->now();
  auto watch = parts_->watch;
  watchdog_ = required_thread("startup-watchdog", "the start-up watchdog thread must start",
                              [watch, started](std::stop_token) { watch->watchdog_loop(started); });
}

void NormalSetup::end_leftover_web_processes() {
  mark(startup_step::kLeftoverWebviewProcesses);
  const auto data = settings::app_data_dir();
  ProcProcessTable table;
  // Without a data folder the sweep still runs and is told so by an empty optional.
  end_leftovers(data ? std::optional<std::filesystem::path>(*data) : std::nullopt, table);
}

void NormalSetup::start_window_guard() {
  WindowGuardConfig config;
  config.limits = parts_->guard_limits;
  config.fresh_profile = parts_->args.fresh_webview_profile;
  // The first entry is the program's own name: {"parlavo", "a", "b"} leaves {"a", "b"}. An empty
  // list is skipped, since begin() + 1 would then point past its end.
  if (!argv_.empty()) config.arguments.assign(argv_.begin() + 1, argv_.end());
  // Unlike the watchdog, this thread can be done without: if it cannot be started, that is logged
  // and the start goes on.
  try {
    window_guard_ = NamedThread("window-guard", [ops = window_guard_ops(*parts_), config](std::stop_token stop) {
      watch_main_window(ops, config, stop);
    });
  } catch (const std::system_error& e) {
    log::get("parlavo_app_lib::window_guard")
        ->error("The window guard could not start: no thread to run it on ({})", e.what());
  }
}

// Runs before the recording manager exists, so nothing this run records can get mixed up with the
// recovery.
void NormalSetup::heal_mute() {
  auto endpoints = audio_io::make_pulse_endpoint_control();
  recording::plan_mute_recovery(*parts_->settings, *endpoints);
}

// The graphics devices are listed once, off the main thread, so the first
// look at the recognition settings does not wait for the driver.
void NormalSetup::start_accelerator_warm_up() {
  auto profile = parts_->app->state().try_get<commands::MachineProfile>();
  if (!profile) return;
  // The job shares ownership of the profile, because a detached thread has no fixed end. The list
  // itself is dropped; the call is made for what the profile keeps.
  start_guarded_thread("accelerator warm-up", [profile] { (void)profile->gpus().options(); },
                       crash_report_of(parts_->crash));
}

void NormalSetup::apply_theme_and_log_level() {
  const auto settings = parts_->settings->get_settings();
  apply_desktop_theme(parts_->host, settings.theme);
  const bool debug = parts_->args.debug || settings.debug_mode;
  // The argument outranks the settings: with args.debug the level is Trace whatever log_level
  // says. The debug_mode setting alone switches on the frontend's log but leaves the stored level
  // in force.
  const auto level = parts_->args.debug ? settings::LogLevel::Trace : settings.log_level;
  parts_->limits->level_limit.store(level_limit_of(level));
  parts_->limits->frontend_enabled.store(debug);
}

void NormalSetup::start_account() {
  auto& app = *parts_->app;
  auto tokens = std::make_shared<account::RefreshTokenStore>(platform::Desktop::open_credential_store(account::refresh_token_entry(parts_->origins.credential_origin)), *parts_->executor);
  account::AccountConfig config;
  config.api_base = parts_->origins.api_base;
  config.site_base = parts_->origins.site_base;
  config.allow_loopback_http = parts_->origins.loopback;
  auto state = account::AccountState::create(std::move(config), std::move(tokens));
  if (!state) {
    // The addresses are the build's own; a failure here is a broken build.
    throw std::runtime_error("the account could not be set up: " + state.error().message);
  }
  parts_->account = *state;
  // The recording slot is still empty here. That is enough, as run() installs the gate's listener
  // and applies the gate only near its end.
  parts_->gate = std::make_shared<account::AppGate>(
      parts_->account, std::make_shared<DesktopGateServices>(GateServiceParts{
                           .app = parts_->app,
                           .settings = parts_->settings,
                           .shortcuts = parts_->shortcuts,
                           .tray = parts_->tray,
                           .recording = parts_->recording,
                       }));
  app.state().manage(parts_->account);
  app.state().manage(parts_->gate);
  // Runs on the executor with its own reference to the account, so the start-up does not wait for
  // it.
  parts_->executor->spawn([account = parts_->account] { account::startup_task(account); });
}

void NormalSetup::start_local_reports() {
  const auto data = settings::app_data_dir();
  if (!data) {
    log::get("parlavo_app_lib::local_reports")
        ->error("local dictations: no data directory to keep the queue in ({})", data.error().message);
  } else {
    parts_->report_queue = hosted::local_reports::ReportQueue::load_queue(*data, make_system_clock());
    parts_->app->state().manage(parts_->report_queue);
  }
  // Covers a missing data folder as well as a load that gave no queue; in both cases no reporting
  // task is made.
  if (!parts_->report_queue) return;
  // Takes the account, so start_account must have run before.
  hosted::local_reports::spawn(*parts_->executor, parts_->report_queue, parts_->account);
  parts_->reporting =
      std::make_shared<hosted::local_reports::ReportingTask>(*parts_->executor, parts_->report_queue, parts_->account);
}

// The hotkey registry hands every event to the pipeline's handler, which
// exists from here on.
void NormalSetup::start_dictation_pipeline() {
  start_hotkeys(*parts_, [handler = parts_->handle_shortcut_event](std::string_view binding, std::string_view hotkey,
                                                                    bool pressed) {
    // An event that arrives while the slot is empty is dropped.
    if (auto handle = handler.get()) (*handle)(binding, hotkey, pressed);
  });
  start_dictation(*parts_);
}

void NormalSetup::start_dictionary() {
  auto& app = *parts_->app;
  if (auto state = commands::start_dictionary(app)) commands::start_dictionary_sweep(app, state);
}

bool NormalSetup::hidden_start() {
  const auto settings = parts_->settings->get_settings();
  HiddenStartInputs inputs{.start_hidden_flag = parts_->args.start_hidden,
                           .start_hidden_setting = settings.start_hidden,
                           .show_tray_icon = settings.show_tray_icon,
                           .no_tray_flag = parts_->args.no_tray,
                           .tray_icon_present = false};
  // The tray host is looked for only if a hidden start was asked for and the tray has an
  // indicator; otherwise the && below skips the query and tray_icon_present stays false.
  const bool asked = hidden_start_asked(inputs) && parts_->tray->indicator;
  // An icon that no tray host shows is no way back to a hidden window (bare
  // window managers, GNOME without its tray extension).
  inputs.tray_icon_present = asked && fw::tray_host_present(platform::Desktop::xembed_tray_present);
  if (asked && !inputs.tray_icon_present) {
    app_log()->warn(
        "A hidden start was asked for, but no tray host shows the tray icon; showing the main window, the only way "
        "back into Parlavo");
  }
  return start_hidden(inputs);
}

void NormalSetup::finish_start_up() {
  // Also releases the window guard, whose first callback waits on this watch.
  parts_->watch->finish();
  log::get("parlavo_app_lib::startup_watch")->info("start-up finished");
  if (guard_ && guard_->taken_over()) {
    app_log()->warn(
        "Started by taking over from an earlier Parlavo process that no longer answered. That process was asked to "
        "end; if it is still in the task manager it is stuck below the point a process can be ended from, and only "
        "a reboot clears it.");
  }
  auto* app = parts_->app;
  shell_app_ = std::make_unique<App>(parts_->host->loop(), parts_->executor, parts_->settings,
                                     [app](int code) { app->exit(code); });
  auto& hooks = shell_app_->hooks();
  hooks.show_main_window = [front = main_window_front(*parts_)] { show_main_window(front); };
  // Both the coordinator and the shortcut handler come from the dictation pipeline. Where one is
  // absent its hook stays unset.
  if (auto coordinator = coordinator_of(*parts_)) {
    hooks.send_coordinator_input = [coordinator](const std::string& binding, const std::string& hotkey, bool pressed,
                                                 bool push_to_talk, bool double_tap) {
      coordinator->send_input(binding, hotkey, pressed, push_to_talk, double_tap);
    };
  }
  if (auto handler = parts_->handle_shortcut_event.get()) {
    hooks.handle_shortcut_event = [handler](const std::string& binding, const std::string& hotkey, bool pressed) {
      (*handler)(binding, hotkey, pressed);
    };
  }
  hooks.cancel_current_operation = [app] {
    if (auto canceller = app->state().try_get<commands::OperationCanceller>())
      canceller->cancel_current_operation();
  };
  // Built once the hooks are filled, so a signal does not meet a half-prepared application.
  signals_ = std::make_unique<SignalHandle>(*shell_app_);
  if (parts_->args.toggle_transcription &&
      parts_->platform_desktop->hotkeys() == platform::Hotkeys::CompositorBindings) {
    // Started by the dictation key's press binding while it is still held.
    if (auto held = parts_->platform_desktop->dictation_key_held(); held && *held) {
      // Only a key read as held drops a toggle. A key read as released changes nothing, and a
      // state that could not be read is logged and drops nothing either.
      signals_->drop_next_toggle();
    } else if (!held) {
      log::get("parlavo_app_lib")->warn("sway's binding mode could not be read: {}", held.error().message);
    }
  }
  // Comes last, so a request from a second start finds the hooks and the dropped toggle already in
  // place.
  if (guard_) guard_->install_handler(signals_->forward_to_main_thread());
}

// Called after the gate has been applied. Without a recording manager none of the three is
// started.
void NormalSetup::start_microphone_threads() {
  auto recording = parts_->recording.get();
  if (!recording) return;
  recording->start_capture_prewarm();
  recording->start_input_level_check();
  recording->start_device_watch();
}

}  // namespace parlavo::shell
