// The diagnostics rows: crash reports (listing, discarding, sending, the
// window's errors, the setting) and support messages.

#include "commands/diagnostics_install.hpp"

#include <optional>
#include <string>

#include "commands/binding.hpp"
#include "commands/install.hpp"
#include "commands/settings_commands.hpp"
#include "diagnostics/support/send_message.hpp"
#include "managers/account/account_state.hpp"
#include "managers/history/history_manager.hpp"
#include "settings/enum_json.hpp"
#include "runtime/log.hpp"
#include "settings/settings_store.hpp"

namespace parlavo::settings {
// nlohmann finds this function by argument-dependent lookup, so it has to live in the namespace of
// the enum. It has no return value to carry a failure, which is why the reader's error becomes an
// exception.
static void from_json(const nlohmann::json& value, CrashReports& out) {
  auto read = read_enum<CrashReports>(value);
  if (!read) throw std::invalid_argument(read.error().message);
  out = *read;
}
}  // namespace parlavo::settings

PARLAVO_IPC_TYPE_NAME(parlavo::diagnostics::crash::CrashReport, "CrashReport");
PARLAVO_IPC_TYPE_NAME(parlavo::diagnostics::support::MessageKind, "MessageKind");
PARLAVO_IPC_TYPE_NAME(parlavo::diagnostics::support::DictationChoice, "DictationChoice");
PARLAVO_IPC_TYPE_NAME(parlavo::settings::CrashReports, "CrashReports");

namespace parlavo::commands {

namespace {

namespace crash = diagnostics::crash;
namespace support = diagnostics::support;

using Outcome = std::expected<void, std::string>;

Result<std::filesystem::path> data_dir_of(fw::App& app) {
  const auto store = app.state().try_get<settings::SettingsStore>();
  if (!store) return fail("the settings store is not available");
  return store->app_data_dir();
}

// A failed lookup of the data folder is passed on unchanged, so the caller reads the reason given
// by data_dir_of.
Result<std::filesystem::path> log_dir_of(fw::App& app) {
  auto dir = data_dir_of(app);
  if (!dir) return dir;
  return *dir / "logs";
}

// A missing store is no failure here: the caller gets an empty language and carries on.
std::string app_language_of(fw::App& app) {
  const auto store = app.state().try_get<settings::SettingsStore>();
  return store ? store->get_settings().app_language : std::string();
}

// Module and account are looked up when the task runs, not when it was scheduled, so an account
// managed after start_crash_module is still found. If either is absent, this run ends quietly and
// sends nothing.
void send_all_in_background(fw::App& app) {
  const auto module = app.state().try_get<crash::CrashModule>();
  const auto account = app.state().try_get<account::AccountState>();
  if (!module || !account) return;
  module->send_all_reports(*account, crash_send_context(app));
}

}  // namespace

// Built afresh for each send, so a changed app language counts from the next one. The log folder
// travels as a Result: an unknown folder reaches the sender as an error value instead of stopping
// the send here.
crash::CrashSendContext crash_send_context(fw::App& app) { return {app_language_of(app), log_dir_of(app)}; }

// The callbacks are filled in before the module is built, because the services are moved into it.
// They hold the application by reference, so it must outlive the module and the tasks it starts.
std::shared_ptr<crash::CrashModule> start_crash_module(fw::App& app, bool install_capture) {
  crash::CrashServices services;
  services.app_version = app.context().version;
  auto store = app.state().try_get<settings::SettingsStore>();
  // The store pointer is taken once, but the setting is read on each call, so a change takes
  // effect without a restart of the module. With no store the answer is Ask.
  services.crash_reports = [store] { return store ? store->get_settings().crash_reports : settings::CrashReports::Ask; };
  services.emit_pending = [&app](std::uint32_t count) {
    (void)app.events().emit("crash-report-pending", fw::RawJson{std::to_string(count)});
  };
  // A delay of zero is spawned directly, while 30 seconds, for example, goes through the runtime's
  // timer. Both paths end in send_all_in_background.
  services.start_send = [&app](std::chrono::seconds delay) {
    if (delay.count() == 0) {
      app.runtime().spawn([&app] { send_all_in_background(app); });
    } else {
      (void)app.runtime().schedule_after(delay, [&app] { send_all_in_background(app); });
    }
  };
  services.install_capture = install_capture;
  auto module = std::make_shared<crash::CrashModule>(std::move(services));
  // init runs before manage, so a command cannot find the module in the state until its start-up
  // has returned. An unknown data folder is handed to init as an error, not checked here.
  module->init(data_dir_of(app));
  app.state().manage(module);
  return module;
}

std::shared_ptr<diagnostics::telemetry::Telemetry> start_telemetry(fw::App& app) {
  namespace telemetry = diagnostics::telemetry;
  const auto data = data_dir_of(app);
  if (!data) {
    log::get(telemetry::kLogTarget)->warn("telemetry: the app data directory is unknown; figures are off for this run");
    return nullptr;
  }
  auto store = app.state().try_get<settings::SettingsStore>();
  telemetry::TelemetryConfig config;
  config.dir = *data / telemetry::kTelemetryDirName;
  config.app_version = app.context().version;
  config.os = support::os_text();
  // Read from the store at each call, so the switch works on running counters; a missing store
  // counts as off.
  config.enabled = [store] { return store && store->get_settings().telemetry_enabled; };
  auto counters = std::make_shared<telemetry::Telemetry>(std::move(config));
  app.state().manage(counters);
  // The account is passed as a lookup, not as a pointer, so one that becomes managed later in the
  // run can still be used.
  telemetry::start_telemetry_task(
      counters, [&app] { return app.state().try_get<account::AccountState>(); },
      [&app](std::chrono::seconds delay, std::function<void()> run) { (void)app.runtime().schedule_after(delay, std::move(run)); });
  return counters;
}

void install_diagnostics_commands(Dispatcher& d) {
  PARLAVO_BIND(d, update_telemetry_enabled, [](CommandContext& c, bool enabled) {
    const auto store = c.app.state().try_get<settings::SettingsStore>();
    if (!store) return;
    (void)write_setting(*store, [&](settings::AppSettings& s) { s.telemetry_enabled = enabled; });
    if (!enabled) return;
    // Switching on starts a flush; switching off deletes nothing.
    auto counters = c.app.state().try_get<diagnostics::telemetry::Telemetry>();
    auto account = c.app.state().try_get<account::AccountState>();
    // The task holds its own shared pointers, which keeps counters and account alive until the
    // flush returns, even though the command has long finished.
    if (counters && account) c.app.runtime().spawn([counters, account] { counters->flush(*account); });
  });
  // Without a module the window gets an empty list, whereas the discard and send rows below answer
  // "unsupported".
  PARLAVO_BIND(d, crash_reports_pending, [](CommandContext& c) -> std::vector<crash::CrashReport> {
    const auto module = c.app.state().try_get<crash::CrashModule>();
    return module ? module->pending() : std::vector<crash::CrashReport>{};
  });
  PARLAVO_BIND(d, crash_report_discard, [](CommandContext& c, std::string id) -> Outcome {
    const auto module = c.app.state().try_get<crash::CrashModule>();
    if (!module) return std::unexpected("unsupported");
    return module->discard_report(id);
  });
  // The module is checked before the account, so with both absent the answer is "unsupported" and
  // not the account's state error.
  PARLAVO_BIND(d, crash_report_send, [](CommandContext& c, std::string id) -> Outcome {
    const auto module = c.app.state().try_get<crash::CrashModule>();
    if (!module) return std::unexpected("unsupported");
    auto account = fw::state_arg<account::AccountState>(c.app.state(), "account", c.command);
    if (!account) return std::unexpected(account.error().message);
    return module->send_report(**account, crash_send_context(c.app), id);
  });
  // This row has no error answer, so without a module the window's report is dropped silently.
  PARLAVO_BIND(d, report_window_error, [](CommandContext& c, std::string message, std::optional<std::string> source) {
    if (const auto module = c.app.state().try_get<crash::CrashModule>()) module->record_window_error(message, source);
  });
  PARLAVO_BIND(d, update_crash_reports, [](CommandContext& c, settings::CrashReports choice) {
    const auto store = c.app.state().try_get<settings::SettingsStore>();
    if (!store) return;
    (void)write_setting(*store, [&](settings::AppSettings& s) { s.crash_reports = choice; });
    // Choosing Never also discards the reports already kept; with another choice they stay.
    // Without a store the row has returned before this point, so nothing is discarded either.
    if (choice != settings::CrashReports::Never) return;
    if (const auto module = c.app.state().try_get<crash::CrashModule>()) module->discard_all();
  });
  PARLAVO_BIND(d, send_message,
               [](CommandContext& c, support::MessageKind kind, std::string body, bool include_log,
                  std::optional<support::DictationChoice> dictation) -> Outcome {
                 // History is checked first, so its error is the one answered when both are
                 // absent. The two handles stay in scope until send_message returns, which keeps
                 // the objects behind the context alive.
                 auto history = fw::state_arg<history::HistoryManager>(c.app.state(), "history", c.command);
                 if (!history) return std::unexpected(history.error().message);
                 auto account = fw::state_arg<account::AccountState>(c.app.state(), "account", c.command);
                 if (!account) return std::unexpected(account.error().message);
                 const support::SendMessageContext context{**history, **account, app_language_of(c.app),
                                                           c.app.context().version, log_dir_of(c.app)};
                 return support::send_message(context, {kind, std::move(body), include_log, dictation});
               });
}

}  // namespace parlavo::commands
