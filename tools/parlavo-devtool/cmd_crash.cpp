// `crash-selftest` starts the crash module on a data folder as the
// application does, then crashes on purpose (or waits, or only starts and
// shuts down cleanly), so the capture and the unclean-exit check can be
// watched from the shell.

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

#include "commands.hpp"
#include "diagnostics/crash/capture.hpp"
#include "diagnostics/crash/crash_module.hpp"
#include "diagnostics/support/message.hpp"
#include "diagnostics/telemetry/telemetry.hpp"
#include "framework/core/context.hpp"
#include "runtime/named_thread.hpp"
#include "settings/settings_store.hpp"

namespace parlavo::devtool {

namespace {

struct CrashOptions {
  std::string data_dir;
  std::string mode;
  std::string text = "self-test";
  std::string thread;
};

int* volatile g_nowhere = nullptr;

// The deliberate fault of the self-test: a store to address 0, which the
// kernel answers with SIGSEGV. The undefined-behaviour check for null stores
// is off for this one function, so that in the instrumented tree the crash
// capture under test meets the same signal as in the shipped program.
__attribute__((no_sanitize("null"))) void store_to_nowhere() { *g_nowhere = 1; }

// Recurses until the stack runs out; the volatile frame keeps the compiler
// from turning it into a loop.
volatile std::uint64_t g_depth_limit = ~std::uint64_t{0};

std::uint64_t overflow_stack(std::uint64_t depth) {
  if (depth == g_depth_limit) return 0;
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  return overflow_stack(depth + 1) + frame[0];
}

void crash_now(const CrashOptions& options) {
  if (options.mode == "segv") {
    store_to_nowhere();
  } else if (options.mode == "throw") {
    throw std::runtime_error(options.text);
  } else if (options.mode == "panic") {
    diagnostics::crash::panic(options.text);
  } else if (options.mode == "overflow") {
    std::printf("%llu\n", static_cast<unsigned long long>(overflow_stack(0)));
  } else if (options.mode == "abort") {
    std::abort();
  }
}

int run_crash_selftest(const CrashOptions& options) {
  settings::SettingsStoreConfig config;
  config.data_dir = std::filesystem::path(options.data_dir);
  auto store = std::make_shared<settings::SettingsStore>(std::move(config));
  diagnostics::crash::CrashServices services;
  services.app_version = fw::AppContext{}.version;
  services.crash_reports = [store] { return store->get_settings().crash_reports; };
  services.emit_pending = [](std::uint32_t count) { std::printf("event crash-report-pending %u\n", count); };
  services.start_send = [](std::chrono::seconds delay) {
    std::printf("automatic send after %lld s\n", static_cast<long long>(delay.count()));
  };
  diagnostics::crash::CrashModule crash(std::move(services));
  crash.init(store->app_data_dir());
  std::fflush(stdout);

  if (options.mode == "init") {
    // A clean run: start, report what waits, shut down.
    auto list = nlohmann::ordered_json::array();
    for (const auto& report : crash.pending()) list.push_back(diagnostics::crash::to_json(report));
    std::printf("%s\n", list.dump().c_str());
    crash.remove_running_marker();
    return 0;
  }
  if (options.mode == "idle") {
    std::printf("ready\n");
    std::fflush(stdout);
    // Until standard input closes or the process is killed.
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    crash.remove_running_marker();
    return 0;
  }
  if (options.thread.empty()) {
    crash_now(options);
  } else {
    NamedThread thread(options.thread, [&](std::stop_token) { crash_now(options); });
    thread.join();
  }
  std::fprintf(stderr, "error: unknown mode %s\n", options.mode.c_str());
  return 2;
}

struct TelemetryOptions {
  std::string data_dir;
  std::uint32_t count = 1000;
};

// Counts `count` dictations into the data folder's usage counters, each
// written before the next, and prints "ready" after the first.
int run_telemetry_record(const TelemetryOptions& options) {
  diagnostics::telemetry::TelemetryConfig config;
  config.dir = std::filesystem::path(options.data_dir) / diagnostics::telemetry::kTelemetryDirName;
  config.app_version = fw::AppContext{}.version;
  config.os = diagnostics::support::os_text();
  diagnostics::telemetry::Telemetry telemetry(std::move(config));
  for (std::uint32_t i = 0; i < options.count; ++i) {
    telemetry.record(diagnostics::telemetry::UsageEvent::dictation(10, i % 2 == 0, false));
    telemetry.drain();
    if (i == 0) {
      std::printf("ready\n");
      std::fflush(stdout);
    }
  }
  if (const auto day = telemetry.current()) std::printf("%s\n", diagnostics::telemetry::to_json(*day).dump().c_str());
  return 0;
}

}  // namespace

void register_crash_commands(CLI::App& app) {
  static TelemetryOptions telemetry;
  auto* record = app.add_subcommand("telemetry-record", "Count dictations into a data folder's usage counters");
  record->add_option("--data-dir", telemetry.data_dir, "the data folder")->required();
  record->add_option("count", telemetry.count, "how many dictations (default 1000)");
  record->callback([] { (void)run_telemetry_record(telemetry); });

  static CrashOptions options;
  auto* cmd = app.add_subcommand("crash-selftest", "Start the crash module on a data folder, then crash on purpose");
  cmd->add_option("--data-dir", options.data_dir, "the data folder")->required();
  cmd->add_option("mode", options.mode, "segv, overflow, throw TEXT, panic TEXT, abort, idle or init")
      ->required()
      ->check(CLI::IsMember({"segv", "overflow", "throw", "panic", "abort", "idle", "init"}));
  cmd->add_option("text", options.text, "the message of throw and panic");
  cmd->add_option("--thread", options.thread, "crash on a thread of this name");
  cmd->callback([] {
    if (const int code = run_crash_selftest(options); code != 0) throw CLI::RuntimeError(code);
  });
}

}  // namespace parlavo::devtool
