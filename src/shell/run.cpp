#include "shell/run.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

#include <spdlog/spdlog.h>

#include "runtime/log.hpp"
#include "settings/data_dir.hpp"
#include "settings/kv_store.hpp"
#include "settings/settings_store.hpp"
#include "shell/app.hpp"
#include "shell/headless.hpp"
#include "shell/headless_engine.hpp"
#include "diagnostics/crash/crash_module.hpp"
#include "framework/core/context.hpp"
#include "shell/log_setup.hpp"
#include "shell/signal_handle.hpp"
#include "shell/single_instance_guard.hpp"

namespace parlavo::shell {
namespace fs = std::filesystem;
namespace {

std::optional<std::string> working_directory() {
  std::error_code ec;
  auto dir = fs::current_path(ec);
  if (ec) return std::nullopt;
  return dir.string();
}

// Where the lock file and the socket live: the per-session runtime folder,
// else the data directory.
fs::path runtime_dir() {
  if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir && fs::path(dir).is_absolute() && fs::is_directory(dir))
    return dir;
  return settings::app_data_dir().value_or(fs::temp_directory_path());
}

fs::path log_dir() {
  if (auto portable = settings::PORTABLE_DATA_DIR.get()) return *portable / "logs";
  auto data = settings::app_data_dir();
  return data ? *data / "logs" : fs::path();
}

[[noreturn]] void end_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  spdlog::shutdown();
  std::_Exit(code);
}

// The setup step for a headless start: the managers, then the job on a
// thread of its own, which ends the application with its code.
void start_headless_job(App& app, const CliArgs& args) {
  auto started = ManagedHeadlessEngine::start(app.shared_settings());
  if (!started) {
    log::get("parlavo_app_lib")->critical("{}", started.error().message);
    std::fprintf(stderr, "%s\n", started.error().message.c_str());
    app.exit(101);
    return;
  }
  std::shared_ptr<HeadlessEngine> engine = std::move(*started);
  std::thread([&app, args, engine] {
    int code = 1;
    try {
      code = headless_cli(*engine, args, SystemClock(), stdout, stderr);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "error: headless transcription panicked: %s\n", e.what());
    } catch (...) {
      std::fputs("error: headless transcription panicked: unknown panic\n", stderr);
    }
    engine->unload_model();
    app.main_loop().post_to_main([&app, code] { app.exit(code); });
  }).detach();
}

// The crash module of a normal start: the unclean-exit check, this run's
// running marker and the crash capture. Windows, the account and the
// automatic sends join once this build has them.
std::shared_ptr<diagnostics::crash::CrashModule> start_crash_module(App& app) {
  diagnostics::crash::CrashServices services;
  services.app_version = fw::AppContext{}.version;
  services.crash_reports = [&app] { return app.settings().get_settings().crash_reports; };
  auto crash = std::make_shared<diagnostics::crash::CrashModule>(std::move(services));
  crash->init(app.settings().app_data_dir());
  return crash;
}

// The setup step for a normal start, as far as this build's subsystems go.
void start_normal(App& app, SingleInstanceGuard& guard, SignalHandle& signals,
                  std::shared_ptr<diagnostics::crash::CrashModule>& crash) {
  auto logger = log::get("parlavo_app_lib");
  auto settings = app.settings().log_loaded_settings();
  crash = start_crash_module(app);
  logger->info("this build has no windows, tray, dictation pipeline or hotkeys yet; running as the single "
               "instance that answers later starts");
  log::get("parlavo_app_lib::startup_watch")->info("start-up finished");
  if (guard.taken_over()) {
    logger->warn("Started by taking over from an earlier Parlavo process that no longer answered. That process was "
                 "asked to end; if it is still in the task manager it is stuck below the point a process can be "
                 "ended from, and only a reboot clears it.");
  }
  guard.install_handler(signals.forward_to_main_thread());
}

}  // namespace

void run(CliArgs args, std::vector<std::string> argv) {
  settings::init_portable_data_dir();
  if (args.fresh_webview_profile) std::this_thread::sleep_for(std::chrono::milliseconds(1200));

  const bool headless = args.is_headless();
  std::unique_ptr<SingleInstanceGuard> guard;
  if (!headless) {
    GuardConfig guard_config;
    guard_config.runtime_dir = runtime_dir();
    guard = std::make_unique<SingleInstanceGuard>(guard_config, std::cerr);
    if (guard->enforce(working_directory(), argv) == SingleInstanceGuard::Outcome::Forwarded) end_process(0);
  }
  if (args.quit) {
    std::fputs("Parlavo: no running instance to end.\n", stderr);
    end_process(0);
  }

  auto limits = std::make_shared<LogLimits>();
  configure_logging({.console_to_stderr = headless,
                     .log_dir = log_dir(),
                     .console = console_filter_from_env(std::getenv("PARLAVO_LOG")),
                     .limits = limits,
                     .clock = make_system_clock()});

  auto executor = std::make_shared<Executor>();
  auto store = std::make_shared<settings::SettingsStore>(
      settings::SettingsStoreConfig{.data_dir = settings::app_data_dir(), .schedule = settings::schedule_on(*executor)});
  App app(executor, store);
  SignalHandle signals(app);
  std::shared_ptr<diagnostics::crash::CrashModule> crash;

  app.main_loop().post_to_main([&] {
    if (headless) {
      start_headless_job(app, args);
    } else {
      start_normal(app, *guard, signals, crash);
    }
  });
  app.main_loop().run();

  // The exit event: the clean exit takes the running marker away, keeps
  // what is pending, then ends with the requested code.
  if (crash) crash->remove_running_marker();
  if (auto flushed = store->flush(); !flushed)
    log::get("parlavo_app_lib")->warn("settings could not be written at exit: {}", flushed.error().message);
  executor->shutdown();
  guard.reset();
  end_process(app.exit_code().value_or(0));
}

}  // namespace parlavo::shell
