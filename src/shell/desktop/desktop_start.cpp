/*
 * Brings up the graphical application and runs it until the process ends. One shared DesktopParts
 * is filled step by step: the test changes and the desktop back end first, then GTK and the window
 * host, then the builder with its services, managed state and handlers, and last the built
 * application. The order matters because later steps read fields that earlier ones filled.
 * Handlers registered before the tray, the shortcut registry or the crash module exist hold shared
 * pointers or late slots and check them at each event. A start that cannot go on ends through
 * fatal.
 */
#include "shell/desktop/desktop_start.hpp"

#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <thread>

#include "commands/app_state.hpp"
#include "commands/history_adapters.hpp"
#include "commands/hotkey_backend_commands.hpp"
#include "commands/level_preview.hpp"
#include "commands/machine_profile.hpp"
#include "commands/run_logging.hpp"
#include "commands/settings_effects.hpp"
#include "commands/type_registry.hpp"
#include "delivery/input_lock.hpp"
#include "diagnostics/crash/crash_module.hpp"
#include "dictation/pointer_query.hpp"
#include "dictionary/import_commands.hpp"
#include "engine/bindings/model.hpp"
#include "framework/acl/generated.hpp"
#include "framework/core/app.hpp"
#include "framework/desktop/gio_launcher.hpp"
#include "framework/desktop/gtk_dialogs.hpp"
#include "framework/gtk/gtk_host.hpp"
#include "framework/gtk/window_commands.hpp"
#include "framework/protocol/asset_protocol.hpp"
#include "framework/protocol/page_protocol.hpp"
#include "framework/services/autostart.hpp"
#include "framework/services/logging.hpp"
#include "framework/services/opener.hpp"
#include "framework/services/os_info.hpp"
#include "framework/services/store.hpp"
#include "framework/services/window_state.hpp"
#include "hosted/local_reports.hpp"
#include "managers/model/model_queries.hpp"
#include "managers/transcription/transcription_manager.hpp"
#include "overlay/gtk_desktop.hpp"
#include "parlavo_app_context/embedded_context.hpp"
#include "pipeline/kept_custom_words.hpp"
#include "pipeline/word_lists.hpp"
#include "platform/api/window_handles.hpp"
#include "platform/desktop.hpp"
#include "platform/session.hpp"
#include "runtime/log.hpp"
#include "runtime/shutdown_signals.hpp"
#include "settings/app_settings.hpp"
#include "settings/data_dir.hpp"
#include "settings/settings_store.hpp"
#include "shell/desktop/desktop_adapters.hpp"
#include "shell/desktop/initialize_app.hpp"
#include "shell/log_setup.hpp"
#include "shell/main_window.hpp"
#include "shell/desktop/normal_setup.hpp"
#include "shell/single_instance_guard.hpp"
#include "shortcuts/shortcut_registry.hpp"
#include "tray/tray_icon.hpp"

namespace parlavo::shell {
namespace fs = std::filesystem;
namespace {

// Ends a start that cannot go on, with exit code 1. std::_Exit runs no destructors and no exit
// handlers, so standard error is flushed and the log shut down by hand first; without that the
// last lines could be lost.
[[noreturn]] void fatal(const std::string& message) {
  log_beside_the_console("parlavo_app_lib", message);  // standard error says it once
  std::fprintf(stderr, "Parlavo: %s\n", message.c_str());
  std::fflush(stderr);
  spdlog::shutdown();
  std::_Exit(1);
}

fs::path xdg_folder(const char* variable, const char* fallback) {
  // Only an absolute path counts; an unset, empty or relative value falls through to the home
  // folder. With XDG_CACHE_HOME=cache and HOME=/home/me the cache folder becomes /home/me/.cache,
  // and with no HOME at all it becomes /tmp/.cache.
  if (const char* value = std::getenv(variable); value && fs::path(value).is_absolute()) return value;
  const char* home = std::getenv("HOME");
  return fs::path(home ? home : "/tmp") / fallback;
}

// Where every window's web view keeps its data: one profile for the process.
struct ProfileFolders {
  fs::path data, cache;
};

ProfileFolders profile_folders(const CliArgs& args) {
  const std::string id = fw::AppContext{}.identifier;
  const auto local = xdg_folder("XDG_DATA_HOME", ".local/share") / id;
  const auto cache = xdg_folder("XDG_CACHE_HOME", ".cache") / id;
  // Checked ahead of the portable folder, so a fresh profile lies in the XDG folders even when
  // portable data is in use.
  if (args.fresh_webview_profile) return {local / "webview-ausweich", cache / "webview-ausweich"};
  if (auto portable = settings::PORTABLE_DATA_DIR.get()) return {*portable / "webview", *portable / "webview-cache"};
  return {local / "webview", cache / "webview"};
}

std::unique_ptr<fw::GtkHost> create_host(const DesktopParts& parts, std::shared_ptr<fw::AssetScope> scope,
                                         std::shared_ptr<fw::Runtime> runtime) {
  static const auto embedded = app::embedded_context();
  const auto folders = profile_folders(parts.args);
  fw::GtkHostOptions options;
  options.extra_page_script = parts.page_test_script;
  // The pages' console goes to standard output only when a test script was loaded, so
  // apply_test_hooks has to run before the host is created.
  options.views.console_to_stdout = !parts.page_test_script.empty();
  options.web.data_directory = folders.data;
  options.web.cache_directory = folders.cache;
  options.web.pages = std::make_shared<fw::PageProtocol>(
      embedded.assets, fw::PageProtocolOptions{embedded.config.security.csp, fw::gtk_local_origins()});
  options.web.assets =
      std::make_shared<fw::AssetProtocol>(std::move(scope), fw::AssetProtocolOptions{std::string(fw::kPageOrigin)});
  options.web.runtime = std::move(runtime);
  options.present_time = platform::present_time;
  // The system the pages name (the support page's system line).
  const auto os = fw::read_os_info();
  options.os.version = os.kernel_release;
  options.os.distribution = os.distribution;
  options.os.distribution_version = os.distribution_version;
  auto host = fw::GtkHost::create(std::move(options));
  if (!host) fatal("the windows could not be set up: " + host.error().message);
  return std::move(*host);
}

// Decides the session type and opens the desktop: on Wayland the back end
// the probe picked; an X11 session goes on as it always has.
void open_platform(DesktopParts& parts) {
  const auto env = platform::read_session_env();
  const auto session = platform::decide_session(env);
  // Only a Wayland session is probed; any other hands choose an empty offer.
  const auto plan = platform::choose(env, session == platform::SessionType::Wayland ? platform::probe(env)
                                                                                     : platform::Offer{});
  platform::log_plan(plan);
  // Stays empty outside Wayland and when there is no data directory, so open_desktop must be able
  // to take an empty path.
  std::filesystem::path data_folder;
  if (plan.session == platform::SessionType::Wayland) {
    if (const auto data = settings::app_data_dir()) data_folder = *data;
  }
  parts.platform_desktop = platform::open_desktop(plan, std::move(data_folder));
}

// The framework's services, in their start order.
void add_services(fw::AppBuilder& builder, DesktopParts& parts, fw::MainThread& main,
                  const std::shared_ptr<fw::Runtime>& runtime, std::vector<spdlog::sink_ptr> log_sinks) {
  // The pickers belong to the main window, from which they are asked for.
  auto dialogs = std::make_shared<fw::DialogService>(
      std::make_shared<fw::GtkDialogs>(main, [host = parts.host] { return host->gtk_window(kMainWindowLabel); }));
  // The service looks up its parent window when a picker is asked for, not now, because the
  // application is not built yet. The same object goes into the save path record at the end of
  // this function.
  builder.service(dialogs);
  auto limits = parts.limits;
  // Both gates read the shared limits each time they are called. What ShellRunLogging stores there
  // later therefore applies without a restart or a new logging service.
  builder.service(std::make_shared<fw::LoggingService>(fw::LoggingConfig{
      std::move(log_sinks),
      fw::FrontendLogGate{[limits] { return limits->frontend_enabled.load(); },
                          [limits] { return static_cast<int>(limits->level_limit.load()); }}}));
  builder.service(std::make_shared<fw::OsInfoService>());
  // A missing clipboard does not stop the start: the error is logged and the service is left out.
  if (auto clipboard = parts.platform_desktop->open_clipboard_service()) {
    builder.service(std::move(*clipboard));
  } else {
    log::get("parlavo_app_lib")->error("the clipboard is not available: {}", clipboard.error().message);
  }
  builder.service(std::make_shared<fw::PermissionQueries>());
  builder.service(std::make_shared<fw::Opener>(std::make_shared<fw::GioLauncher>()));
  // Without a data directory neither the key-value store nor the window state service is added, so
  // code that looks for them has to cope with their absence.
  if (auto data = settings::app_data_dir()) {
    builder.service(std::make_shared<fw::KvStoreService>(*data, runtime));
    fw::WindowStateOptions window_state;
    window_state.folder = *data;
    window_state.denylist = {"recording_overlay", "notice_overlay"};
    builder.service(std::make_shared<fw::WindowStateService>(std::move(window_state)));
  }
  // There are three outcomes: a failure is logged, a success holding a null service is passed over
  // silently, and a real service is added. The inner check keeps a null pointer out of the
  // builder.
  if (auto shortcuts = parts.platform_desktop->open_global_shortcuts(main)) {
    if (*shortcuts) builder.service(std::move(*shortcuts));
  } else {
    log::get("parlavo_app_lib")->error("global shortcuts are not available: {}", shortcuts.error().message);
  }
  builder.service(std::make_shared<fw::Autostart>());
  // Kept under the record the export command asks for, not the adapter's own type.
  builder.manage(std::shared_ptr<history::SaveDialogRecord>(std::make_shared<commands::LastSavePath>(dialogs)));
}

// The settings commands' view of this run's logging: the command line's
// --debug and the limits the log targets read.
class ShellRunLogging final : public commands::RunLogging {
 public:
  ShellRunLogging(bool debug_flag, std::shared_ptr<LogLimits> limits)
      : debug_flag_(debug_flag), limits_(std::move(limits)) {}
  bool debug_flag() const override { return debug_flag_; }
  void set_level(settings::LogLevel level) override { limits_->level_limit.store(level_limit_of(level)); }
  void set_frontend_enabled(bool enabled) override { limits_->frontend_enabled.store(enabled); }

 private:
  bool debug_flag_;
  std::shared_ptr<LogLimits> limits_;
};

// Managed state the commands read, in place before the first page loads.
void add_managed_state(fw::AppBuilder& builder, const DesktopParts& parts,
                       std::shared_ptr<fw::AssetScope> scope) {
  builder.manage(parts.settings);
  builder.manage(parts.executor);
  builder.manage(parts.limits);
  // A copy, so later changes to parts.args would not reach the commands.
  builder.manage(std::make_shared<CliArgs>(parts.args));
  // Managed state is found by the type it was added under. The adapters here are cast to the
  // interface the commands ask for; added under its concrete class, an adapter would not be found.
  builder.manage(std::static_pointer_cast<commands::RunLogging>(
      std::make_shared<ShellRunLogging>(parts.args.debug, parts.limits)));
  builder.manage(std::make_shared<dictionary::dictionary_import::DictionaryImportPick>());
  builder.manage(parts.main_window_alive);
  builder.manage(parts.overlay_flag);
  builder.manage(std::make_shared<commands::LevelPreview>());
  builder.manage(std::move(scope));
  // The overlay slot and the tray object are still unfilled at this point. The adapter keeps the
  // slot and the shared tray, not their contents, and so sees what the setup puts there later.
  builder.manage(std::static_pointer_cast<commands::SettingsEffects>(
      std::make_shared<DesktopSettingsEffects>(parts.host, parts.overlay, parts.tray)));
  builder.manage(std::static_pointer_cast<commands::MainWindowShower>(
      std::make_shared<DesktopMainWindowShower>(main_window_front(parts))));
  builder.manage(std::static_pointer_cast<commands::HelpPage>(std::make_shared<DesktopHelpPage>(parts.tray)));
  builder.manage(std::make_shared<commands::HeldBackTranscript>());
  builder.manage(std::make_shared<commands::MachineProfile>(std::make_shared<model::GpuDeviceList>([] {
    // No engine library gives an empty device list, not an error.
    const auto library = engine_library();
    return library ? library->list_compute_devices(false) : std::vector<transcribe_cpp::Device>{};
  })));
}

// The desktop tests' changes, taken only with PARLAVO_TEST_HOOKS=1: the
// window guard's first wait in milliseconds (the other limits follow in
// proportion), another embedded page for the main window, a script file
// added to every page (PARLAVO_TEST_PAGE_SCRIPT) that reports what the pages
// draw on the console, which then goes to standard output, and notice cards
// that stay until dismissed (PARLAVO_TEST_CARDS_STAY=1).
void apply_test_hooks(DesktopParts& parts) {
  const char* enabled = std::getenv("PARLAVO_TEST_HOOKS");
  if (!enabled || std::string_view(enabled) != "1") return;
  if (const char* guard = std::getenv("PARLAVO_TEST_GUARD_MS")) {
    // The given wait becomes a factor for all five limits: 3000 gives 0.25, so a limit of 20000 ms
    // shrinks to 5000 ms. Text that is not a number parses as 0, and zero or negative factors
    // leave the limits as they are.
    const double scale = std::strtod(guard, nullptr) / 12000.0;
    if (scale > 0) {
      auto& l = parts.guard_limits;
      const auto scaled = [scale](std::chrono::milliseconds value) {
        // The cast cuts off fractions, so a small limit could drop to zero; 3 ms at a factor of
        // 0.25 is 0.75 and would become 0. The lower bound keeps it at 1 ms.
        return std::chrono::milliseconds(std::max<long long>(1, static_cast<long long>(value.count() * scale)));
      };
      l.first_sign_of_life = scaled(l.first_sign_of_life);
      l.job_answer = scaled(l.job_answer);
      l.main_window_gone = scaled(l.main_window_gone);
      l.rebuilt_sign_of_life = scaled(l.rebuilt_sign_of_life);
      l.overlays_gone = scaled(l.overlays_gone);
    }
  }
  if (const char* page = std::getenv("PARLAVO_TEST_MAIN_PAGE"); page && *page) parts.main_page = page;
  if (const char* script = std::getenv("PARLAVO_TEST_PAGE_SCRIPT"); script && *script) {
    std::ifstream in(script, std::ios::binary);
    // A script that was asked for but cannot be opened ends the start, so a test run does not go
    // on without it.
    if (!in) fatal(std::string("the test page script cannot be read: ") + script);
    parts.page_test_script.assign(std::istreambuf_iterator<char>(in), {});
  }
  if (const char* stay = std::getenv("PARLAVO_TEST_CARDS_STAY"); stay && std::string_view(stay) == "1")
    parts.card_lifetime = notices::CardLifetime::UntilDismissed;
  log::get("parlavo_app_lib")
      ->warn("desktop test hooks are on: guard limits, main page, page script and card lifetime may differ");
}

// A close of the main window hides it; a theme change re-tints the tray
// picture; a closed main window ends a key capture.
void on_window_event(const tray::DesktopTray& tray, const LateSlot<shortcuts::ShortcutRegistry>& registry,
                     const fw::WindowEvent& event) {
  // The icon is null until the tray step has made it. Until then a close request is not held back
  // here, and the window closes.
  if (tray.icon) {
    tray::WindowEvent seen;
    if (event.kind == fw::WindowEvent::Kind::CloseRequested) seen.kind = tray::WindowEventKind::CloseRequested;
    if (event.kind == fw::WindowEvent::Kind::ThemeChanged) {
      seen.kind = tray::WindowEventKind::ThemeChanged;
      seen.light = event.theme == fw::Theme::Light;
    }
    // Other event kinds are passed on too, with the default kind. The close is stopped only if the
    // icon reports it as handled and the event carries a prevent_close callback.
    const bool handled = tray.icon->on_window_event(event.label, seen);
    if (handled && event.kind == fw::WindowEvent::Kind::CloseRequested && event.prevent_close) event.prevent_close();
  }
  // Runs whether or not there is a tray icon; the slot is empty until the hotkeys have been
  // started.
  if (auto shortcuts = registry.get()) commands::end_key_capture_on_window_event(*shortcuts, event);
}

// The exit event: the running marker goes, a loaded model is freed and what
// the settings and the report queue hold pending is written.
void on_exit(DesktopParts& parts) {
  // An exit can come before the setup has filled these parts, so each is checked. The settings
  // store needs no check, as run_desktop sets it before any handler is registered.
  if (auto crash = parts.crash.get()) crash->remove_running_marker();
  if (parts.recognition) parts.recognition->unload_model();
  if (parts.report_queue) parts.report_queue->flush();
  // The process is about to end, so a failed write leaves only a warning and does not hold up the
  // exit.
  if (auto flushed = parts.settings->flush(); !flushed)
    log::get("parlavo_app_lib")->warn("settings could not be written at exit: {}", flushed.error().message);
}

}  // namespace

void run_desktop(DesktopStart start) {
  // Shared, because the setup step and the exit handler each keep hold of it.
  auto parts = std::make_shared<DesktopParts>();
  parts->args = start.args;
  parts->settings = start.settings;
  parts->executor = start.executor;
  parts->limits = start.limits;
  parts->origins = service_origins([](const char* name) { return std::getenv(name); });
  parts->main_window_alive = std::make_shared<commands::MainWindowAlive>();
  parts->overlay_flag = std::make_shared<commands::OverlayFlag>();
  parts->lexicons = std::make_shared<pipeline::LexiconStore>();
  parts->custom_words = std::make_shared<pipeline::KeptCustomWords>();
  parts->watch_clock = make_system_clock();
  parts->watch = std::make_shared<StartupWatch>(parts->watch_clock);
  apply_test_hooks(*parts);
  // Must come before add_services, which gets the clipboard and the global shortcuts from this
  // object. Until this call parts holds the default desktop for the X server.
  open_platform(*parts);

  if (auto gtk = fw::init_gtk_process("parlavo", "Parlavo", platform::Desktop::native_wayland_windows()); !gtk) fatal(gtk.error().message);
  // One scope goes both to the asset protocol in create_host and to the managed state, so the
  // pages' asset loading and the commands work on the same object.
  auto scope = std::make_shared<fw::AssetScope>();
  auto runtime = std::make_shared<fw::ExecutorRuntime>(parts->executor);
  auto host = create_host(*parts, scope, runtime);
  // Taken while the local pointer still owns the host. The builder takes ownership just below and
  // leaves the local null, so everything after that has to go through parts->host.
  parts->host = host.get();
  // The services built before the application post to the host's loop.
  static fw::MainThread services_main(host->loop());

  auto registry = commands::build_type_registry();
  fw::AppBuilder builder(std::move(host), runtime);
  fw::add_window_commands(builder, *parts->host);
  add_services(builder, *parts, services_main, runtime, std::move(start.log_sinks));
  add_managed_state(builder, *parts, scope);
  builder.command_handler(registry.command_handler());
  // Copied first, because the next line moves the argument list into the setup step. The copy goes
  // to the application once it is built, for use as the process's own command line.
  auto process_args = start.argv;
  auto setup = std::make_shared<NormalSetup>(parts, start.guard.get(), std::move(start.argv));
  builder.setup([setup](fw::App&) { return setup->run(); });
  builder.on_window_event([tray = parts->tray, registry = parts->shortcuts](const fw::WindowEvent& event) {
    on_window_event(*tray, registry, event);
  });
  builder.on_run_event([parts, guard = start.guard](const fw::RunEvent& event) mutable {
    if (event.kind != fw::RunEventKind::Exit) return;
    on_exit(*parts);
    // The instance lock and socket go with the instance. A restart keeps
    // them: the exec closes them for the new start, and a restart that
    // fails leaves this instance running.
    if (!event.restart) guard.reset();
  });

  fw::AppContext context;
  context.version = settings::APP_VERSION;
  context.access = std::make_shared<const fw::AccessTable>(fw::generated_access_table_data());
  auto app = std::move(builder).build(std::move(context));
  if (!app) fatal("building the application failed: " + app.error().message);
  // Null until this line, so no code that runs earlier may use parts->app. The callbacks below
  // copy the pointer and therefore have to be made after it is set.
  parts->app = app->get();
  (*app)->set_process_args(std::move(process_args));
  commands::mount_event_names(**app);
  // The input state is looked up each time the lambda runs instead of being captured, so it need
  // not be managed yet when the wrapper is made; try_get allows for its absence.
  parts->desktop = dictation::with_input_locked_pointer(std::make_shared<overlay::GtkDesktop>(**app, *parts->host),
                                                 [app = parts->app] { return app->state().try_get<delivery::InputState>(); });
  // Ctrl+C in the terminal, a log-out's SIGHUP, a SIGTERM: the same clean
  // exit as `--quit`.
  ShutdownSignals signals(parts->host->loop(), [app = parts->app](int signal) {
    log::get("parlavo_app_lib")->info("SIG{} received; shutting down", sigabbrev_np(signal));
    // Goes through the application's own exit, so the Exit event still reaches on_exit and pending
    // settings are written. The exit code is 0 whichever signal came.
    app->exit(0);
  });
  // Does not return. The locals above, among them the signal watcher and the command registry,
  // therefore stay alive for as long as the event loop runs.
  fw::run_and_exit(**app);
}

}  // namespace parlavo::shell
