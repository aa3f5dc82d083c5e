/*
 * Carries a normal start from the hidden main window to a running application. The steps share one
 * DesktopParts object: earlier ones fill in the account, gate and report queue, and later ones
 * read them, so the order in run matters. Work that goes on in the background is handed to the
 * executor, while hooks and signal handling are connected near the end, when what they act on
 * exists. An error is returned when the window cannot be built, a failed account set-up throws,
 * and a start-up that initialize_app declines ends early without an error.
 */
#include "shell/normal_setup.hpp"

#include <thread>

#include "commands/app_state.hpp"
#include "commands/diagnostics_install.hpp"
#include "commands/dictionary_install.hpp"
#include "commands/settings_effects.hpp"
#include "framework/core/app.hpp"
#include "framework/gtk/gtk_host.hpp"
#include "hosted/local_reports.hpp"
#include "managers/account/account_state.hpp"
#include "managers/account/app_gate.hpp"
#include "managers/account/credential_entry.hpp"
#include "managers/audio/recording_manager.hpp"
#include "managers/model/model_manager.hpp"
#include "runtime/log.hpp"
#include "settings/data_dir.hpp"
#include "settings/settings_store.hpp"
#include "shell/desktop_adapters.hpp"
#include "shell/desktop_theme.hpp"
#include "shell/initialize_app.hpp"
#include "shell/single_instance_guard.hpp"
#include "tray/tray_icon.hpp"

namespace parlavo::shell {
namespace {

std::shared_ptr<spdlog::logger> app_log() { return log::get("parlavo_app_lib"); }

// Turns the settings' numbering around: a level numbered 0 gives limit 5, one numbered 2 gives 3.
std::uint8_t level_limit_of(settings::LogLevel level) { return static_cast<std::uint8_t>(5 - static_cast<int>(level)); }

fw::WindowOptions main_window_options() {
  fw::WindowOptions options{.label = "main", .page = "/", .title = "Parlavo", .inner_size = {1100, 720},
                            .min_inner_size = fw::SizeLogical{860, 560}};
  // Stays hidden until run has got through the initialisation and decided whether this start
  // should show it.
  options.visible = false;
  return options;
}

}  // namespace

NormalSetup::NormalSetup(std::shared_ptr<DesktopParts> parts, SingleInstanceGuard* guard, std::vector<std::string> argv)
    : parts_(std::move(parts)), guard_(guard), argv_(std::move(argv)) {}

void NormalSetup::mark(const char* step) {
  auto watch = log::get("parlavo_app_lib::startup_watch");
  if (watch->should_log(spdlog::level::debug)) watch->debug("start-up: {}", step);
}

std::expected<void, std::string> NormalSetup::run() {
  auto& app = *parts_->app;
  mark("leftover webview processes");
  mark("main window");
  // Built ahead of the account, the reports and the managers, so a failure here returns before any
  // of them has been started.
  if (auto built = parts_->host->create_window(main_window_options()); !built) {
    app_log()->error("Main window build returned an error: {}", built.error().message);
    return std::unexpected(built.error().message);
  }
  apply_theme_and_log_level();
  start_account();
  // Needs the account from the step before, which it passes on to the reporting jobs.
  start_local_reports();
  parts_->crash = commands::start_crash_module(app);
  parts_->telemetry = commands::start_telemetry(app);
  mark("healing a mute left behind");

  DialogFailureUi failure_ui(*parts_);
  // A false result skips all later steps, including showing the window, yet run returns success,
  // so the caller does not see an error.
  if (!initialize_app(parts_, real_manager_factories(parts_), failure_ui, [this](const char* step) { mark(step); }))
    return {};
  start_dictionary();
  parts_->overlay_flag->enabled.store(parts_->settings->get_settings().overlay_style != settings::OverlayStyle::None);
  if (parts_->args.no_tray && parts_->tray.icon) parts_->tray.icon->set_tray_visibility(false);
  if (!hidden_start()) {
    mark("showing the main window");
    show_main_window(*parts_);
  }
  finish_start_up();
  // The listener goes in before the gate is first applied, which leaves no gap in which a change
  // of the account could be missed.
  account::install_gate_listener(*parts_->account, parts_->gate);
  parts_->gate->apply_gate();
  start_microphone_threads();
  return {};
}

void NormalSetup::apply_theme_and_log_level() {
  const auto settings = parts_->settings->get_settings();
  apply_window_theme(*parts_, settings.theme);
  // The command-line flag forces trace level and front-end logging together. The debug_mode
  // setting turns on just the front-end logging and leaves the level to log_level.
  const bool debug = parts_->args.debug || settings.debug_mode;
  const auto level = parts_->args.debug ? settings::LogLevel::Trace : settings.log_level;
  parts_->limits->level_limit.store(level_limit_of(level));
  parts_->limits->frontend_enabled.store(debug);
}

void NormalSetup::start_account() {
  auto& app = *parts_->app;
  auto tokens = std::make_shared<account::RefreshTokenStore>(account::make_secret_service_backend(), *parts_->executor);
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
  parts_->gate = std::make_shared<account::AppGate>(parts_->account, std::make_shared<DesktopGateServices>(parts_));
  app.state().manage(parts_->account);
  app.state().manage(parts_->gate);
  // The task captures its own shared pointer to the account rather than this object, so it does
  // not depend on how long the NormalSetup lives. It is spawned after the account and gate are
  // registered with the application.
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
  // Without a queue, as when there is no data directory, neither the background job nor the
  // reporting task is created, and start-up goes on.
  if (!parts_->report_queue) return;
  hosted::local_reports::spawn(*parts_->executor, parts_->report_queue, parts_->account);
  parts_->reporting =
      std::make_shared<hosted::local_reports::ReportingTask>(*parts_->executor, parts_->report_queue, parts_->account);
}

void NormalSetup::start_dictionary() {
  auto& app = *parts_->app;
  if (auto state = commands::start_dictionary(app)) commands::start_dictionary_sweep(app, state);
}

bool NormalSetup::hidden_start() {
  const auto settings = parts_->settings->get_settings();
  const bool asked = parts_->args.start_hidden || settings.start_hidden;
  // A request to start hidden counts only with a tray icon to reach the program by: the setting
  // must show it, the command line must not forbid it and the indicator must exist. With
  // start_hidden set but show_tray_icon off, the window is shown.
  return asked && settings.show_tray_icon && !parts_->args.no_tray && parts_->tray.indicator != nullptr;
}

void NormalSetup::finish_start_up() {
  log::get("parlavo_app_lib::startup_watch")->info("start-up finished");
  if (guard_ && guard_->taken_over()) {
    app_log()->warn(
        "Started by taking over from an earlier Parlavo process that no longer answered. That process was asked to "
        "end; if it is still in the task manager it is stuck below the point a process can be ended from, and only "
        "a reboot clears it.");
  }
  // The callbacks below capture this copy, so they keep the parts alive and do not refer to this
  // object.
  auto parts = parts_;
  shell_app_ = std::make_unique<App>(parts->host->loop(), parts->executor, parts->settings,
                                     [parts](int code) { parts->app->exit(code); });
  auto& hooks = shell_app_->hooks();
  hooks.show_main_window = [parts] { show_main_window(*parts); };
  hooks.cancel_current_operation = [parts] {
    // Looked up at the time of the call; if no canceller is registered, the request does nothing.
    if (auto canceller = parts->app->state().try_get<commands::OperationCanceller>())
      canceller->cancel_current_operation();
  };
  // Created after the hooks are set, so a signal finds them in place. It is given a reference to
  // the App, which therefore has to outlive it. The guard's handler comes last because it forwards
  // through this object.
  signals_ = std::make_unique<SignalHandle>(*shell_app_);
  if (guard_) guard_->install_handler(signals_->forward_to_main_thread());
}

void NormalSetup::start_microphone_threads() {
  auto recording = parts_->recording;
  // Without a recording manager none of the microphone work starts.
  if (!recording) return;
  recording->start_capture_prewarm();
  recording->start_input_level_check();
  recording->start_device_watch();
}

}  // namespace parlavo::shell
