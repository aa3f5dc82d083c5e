/*
 * Takes the process through a fixed order: the single-instance check, logging, settings, then the
 * desktop or one headless job. A desktop start first offers its command line to a running instance
 * and, once that is accepted, ends before logging is set up. In a headless start the main thread
 * runs a loop while another thread does the job and posts the exit code back.
 */
#include "shell/run.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

#include <spdlog/spdlog.h>

#include "runtime/kv_store.hpp"
#include "runtime/log.hpp"
#include "runtime/named_thread.hpp"
#include "settings/data_dir.hpp"
#include "settings/settings_store.hpp"
#include "shell/app.hpp"
#include "shell/desktop/desktop_start.hpp"
#include "shell/headless.hpp"
#include "shell/headless_engine.hpp"
#include "shell/log_setup.hpp"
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
  // A relative path is passed over: it would resolve differently in each working directory, so two
  // starts could miss each other's lock.
  if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir && fs::path(dir).is_absolute() && fs::is_directory(dir))
    return dir;
  return settings::app_data_dir().value_or(fs::temp_directory_path());
}

fs::path log_dir() {
  if (auto portable = settings::PORTABLE_DATA_DIR.get()) return *portable / "logs";
  auto data = settings::app_data_dir();
  return data ? *data / "logs" : fs::path();
}

// std::_Exit runs no atexit handlers or destructors, so output buffers and loggers are dealt with
// here first.
[[noreturn]] void end_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  spdlog::shutdown();
  std::_Exit(code);
}

// The setup step for a headless start: the managers, then the job on a
// thread of its own, which ends the application with its code.
void start_headless_job(App& app, const CliArgs& args) {
  auto started = ManagedHeadlessEngine::start(app.shared_settings(), model_file_folder(args));
  if (!started) {
    log::get("parlavo_app_lib")->critical("{}", started.error().message);
    std::fprintf(stderr, "%s\n", started.error().message.c_str());
    app.exit(101);
    return;
  }
  // The thread's closure shares ownership, so the engine lives on after this function returns.
  std::shared_ptr<HeadlessEngine> engine = std::move(*started);
  // `app` outlives the thread: the process ends with end_process() while
  // `app` is still on run()'s stack, so the job may hold it by reference.
  start_detached_thread("headless job", [&app, args, engine] {
    // Stays 1 when the job throws. Both handlers are needed because an exception leaving a thread
    // ends the process through std::terminate.
    int code = 1;
    try {
      code = headless_cli(*engine, args, SystemClock(), stdout, stderr);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "error: headless transcription panicked: %s\n", e.what());
    } catch (...) {
      std::fputs("error: headless transcription panicked: unknown panic\n", stderr);
    }
    // Must come before the post: once the main loop stops, the process ends without running the
    // engine's destructor.
    engine->unload_model();
    app.main_loop().post_to_main([&app, code] { app.exit(code); });
  });
}

}  // namespace

void run(CliArgs args, std::vector<std::string> argv) {
  settings::init_portable_data_dir();
  if (args.fresh_webview_profile) std::this_thread::sleep_for(std::chrono::milliseconds(1200));

  const bool headless = args.is_headless();
  // Stays null for a headless start, which therefore neither forwards its arguments nor takes the
  // lock.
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
  // Headless console logging goes to stderr because headless_cli() is handed stdout.
  auto log_sinks = configure_logging({.console_to_stderr = headless,
                     .log_dir = log_dir(),
                     .console = console_filter_from_env(std::getenv("PARLAVO_LOG")),
                     .limits = limits,
                     .clock = make_system_clock()});

  auto executor = std::make_shared<Executor>();
  auto store = std::make_shared<settings::SettingsStore>(
      settings::SettingsStoreConfig{.data_dir = settings::app_data_dir(), .schedule = runtime::schedule_on(*executor)});
  if (!headless) {
    run_desktop({.args = std::move(args),
                 .argv = std::move(argv),
                 .settings = store,
                 .executor = executor,
                 .limits = limits,
                 .log_sinks = std::move(log_sinks),
                 .guard = std::move(guard)});
  }

  MainLoop loop;
  App app(loop, executor, store);
  // Posted before run() so that the setup happens inside the loop. The captured locals stay valid
  // because run() blocks in this stack frame.
  app.main_loop().post_to_main([&] { start_headless_job(app, args); });
  app.main_loop().run();
  // Flushed before the executor shuts down, since the store schedules its work there. A failed
  // write is logged and leaves the exit code as it was.
  if (auto flushed = store->flush(); !flushed)
    log::get("parlavo_app_lib")->warn("settings could not be written at exit: {}", flushed.error().message);
  executor->shutdown();
  end_process(app.exit_code().value_or(0));
}

}  // namespace parlavo::shell
