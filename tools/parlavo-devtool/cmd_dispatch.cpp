// `cmd` runs one command through the real dispatcher on the in-memory host,
// as a given window; `catalogue --json` lists the command table;
// `history-add` stores a dictation in a data folder's history, since only the
// dictation itself saves entries and the history commands need some.
//
// `cmd` prints one envelope, {"ok":true,"value":…} or {"ok":false,"error":…},
// after the `event NAME PAYLOAD` lines the window received (with --events),
// and exits 0 on an answer, 1 on a body's error and 2 when the call was
// refused (unknown name, arguments that do not decode).

#include <chrono>
#include <cstdio>
#include <optional>
#include <filesystem>
#include <memory>
#include <string>

#include "commands.hpp"
#include "cmd_account.hpp"
#include "audio_io/pulse/pulse_endpoint_control.hpp"
#include "audio_io/pulse/pulse_host.hpp"
#include "commands/diagnostics_install.hpp"
#include "commands/dictionary_install.hpp"
#include "commands/history_adapters.hpp"
#include "commands/level_preview.hpp"
#include "commands/machine_profile.hpp"
#include "commands/type_registry.hpp"
#include "engine/bindings/model.hpp"
#include "framework/acl/generated.hpp"
#include "framework/core/app.hpp"
#include "framework/fake/fake_host.hpp"
#include "framework/fake/manual_runtime.hpp"
#include "ipc_types/catalogue.hpp"
#include "managers/account/account_state.hpp"
#include "managers/account/credential_entry.hpp"
#include "managers/audio/recording_manager.hpp"
#include "managers/history/history_entry.hpp"
#include "managers/history/startup.hpp"
#include "managers/model/model_manager.hpp"
#include "managers/model/platform.hpp"
#include "managers/transcription/transcription_manager.hpp"
#include "runtime/executor.hpp"
#include "runtime/json.hpp"
#include "runtime/log.hpp"
#include "settings/settings_store.hpp"
#include "cmd_updater.hpp"

namespace parlavo::devtool {

namespace {

using nlohmann::json;

// An empty string switches a part off: without data_dir there is no store, history, recorder or
// recognition, without service_base no account, without update_base no updater. refresh_token is
// optional because a given but empty token (signed out) differs from none given (the Secret
// Service's).
struct CmdOptions {
  std::string name;
  // An empty object passes the check in run_cmd, so a command without arguments can be called by
  // name alone.
  std::string args = "{}";
  std::string data_dir;
  std::string window = "main";
  std::string models_dir;
  std::string release_base;
  std::string service_base;
  std::optional<std::string> refresh_token;
  std::string update_base, install_dir;
  std::string account;
  bool events = false;
};

// A refresh token of the account with this address at the fake service
// (its control endpoint makes the account on first use).
Result<std::string> fake_sign_in(const std::string& service_base, const std::string& email) {
  http::Client client(http::Limits{});
  http::Request request;
  request.method = "POST";
  // Plain concatenation: the base is expected without a trailing slash, or the path would start
  // with two.
  request.url = service_base + "/_fake-service/sign-in";
  request.json_body = nlohmann::json{{"email", email}}.dump();
  auto answer = client.send(request);
  // A request that got no answer and one answered with another status end in the same error.
  if (!answer || answer->status != 200) return fail("the fake service did not sign in " + email);
  // With exceptions off, malformed text yields a discarded value, which is no object and so falls
  // into the same check as a missing or non-string token.
  const auto body = nlohmann::json::parse(answer->body, nullptr, /*allow_exceptions=*/false);
  if (!body.is_object() || !body.contains("refresh_token") || !body["refresh_token"].is_string())
    return fail("the fake service answered no refresh token");
  return body["refresh_token"].get<std::string>();
}

// The engine library, opened once and only when a command needs it.
std::shared_ptr<const transcribe_cpp::Library> engine_library() {
  // The static initialiser runs once per process, and its outcome stays either way: after a failed
  // opening each later call gets the same null without a second try.
  static const auto library = []() -> std::shared_ptr<const transcribe_cpp::Library> {
    auto opened = transcribe_cpp::Library::open_default();
    if (!opened) {
      // A failed opening is a warning, not an end: the device list comes out empty and the
      // recognition manager is handed a null library.
      log::get("parlavo_app_lib")->warn("the engine library could not be opened: {}", opened.error().message);
      return nullptr;
    }
    (void)(*opened)->init_backends_default();
    return *opened;
  }();
  return library;
}

// This machine, its graphics devices enumerated at the first question.
std::shared_ptr<commands::MachineProfile> this_machine() {
  return std::make_shared<commands::MachineProfile>(std::make_shared<model::GpuDeviceList>([] {
    // Asked for inside the callback, so building the profile does not itself open the library.
    const auto library = engine_library();
    if (!library) return std::vector<transcribe_cpp::Device>{};
    return library->list_compute_devices(model::running_under_arm64_emulation());
  }));
}

// The recording manager on the sound server, with the data folder's
// settings; it opens nothing until a command asks. Notices go to standard
// error.
std::shared_ptr<recording::AudioRecordingManager> manage_recording(fw::App& app,
                                                                   std::shared_ptr<settings::SettingsStore> store,
                                                                   std::shared_ptr<commands::LevelPreview> preview) {
  recording::RecordingServices services;
  services.host = audio_io::make_pulse_host();
  services.endpoints = audio_io::make_pulse_endpoint_control();
  services.settings = std::move(store);
  services.raise_notice = [](recording::Notice notice) {
    std::fprintf(stderr, "notice: %s\n", notice.body_key.c_str());
  };
  // The callback owns a share of the preview and reads its flag at each question, so a preview
  // started or stopped later is seen without telling the manager.
  services.level_preview_active = [preview = std::move(preview)] { return preview->active.load(); };
  auto manager = std::make_shared<recording::AudioRecordingManager>(std::move(services));
  // The app state shares ownership with the caller, and run_cmd needs its own pointer to shut the
  // manager down at the end.
  app.state().manage(manager);
  return manager;
}

// The model and recognition managers on the data folder, as the application
// creates them; their events go to the windows.
Result<std::shared_ptr<transcription::TranscriptionManager>> manage_recognition(
    fw::App& app, const CmdOptions& options, std::shared_ptr<settings::SettingsStore> store) {
  // Holds the app by reference, and both managers get a copy, so they must be shut down before the
  // app goes; run_cmd does this on its exit path. The payload is dumped to text once and passed on
  // as it stands.
  model::EventEmitter emit = [&app](std::string_view name, const nlohmann::ordered_json& payload) {
    (void)app.events().emit(name, fw::RawJson{payload.dump()});
  };
  model::ModelManagerConfig config;
  config.app_data_dir = std::filesystem::path(options.data_dir);
  // Set only when given, as is the release base below; otherwise the config keeps its own default.
  if (!options.models_dir.empty()) config.models_dir = std::filesystem::path(options.models_dir);
  config.settings = store;
  config.emit = emit;
  if (!options.release_base.empty()) config.release_base = options.release_base;
  // Lets --release-base name a plain http server on this machine.
  config.limits.allow_loopback_http = true;
  // The models come first because the recognition manager takes a pointer to them.
  auto models = model::ModelManager::create(std::move(config));
  if (!models) return fail("Failed to initialize model manager: " + models.error().message);
  transcription::TranscriptionManagerConfig recognition_config;
  recognition_config.settings = store;
  recognition_config.models = *models;
  // This opens the library now if nothing has done so yet, so a run with a data folder opens it
  // whatever the command is.
  recognition_config.library = engine_library();
  recognition_config.emit = emit;
  auto recognition = transcription::TranscriptionManager::create(std::move(recognition_config));
  if (!recognition) return fail("Failed to initialize transcription manager");
  // Both are put into the state only once both exist, so a failure above leaves neither of them
  // there.
  app.state().manage(*models);
  app.state().manage(recognition);
  return recognition;
}

// The framework's own refusals, as opposed to a body's error value.
bool is_refusal(const std::string& name, const json& error) {
  // Error values that are objects come from the command's body; only strings can be refusals.
  if (!error.is_string()) return false;
  const auto text = error.get<std::string>();
  // Told apart by wording alone, so these patterns must stay in step with the framework's
  // messages. For the name "x", "command x not found" must match in full, while the other two need
  // only the start, since details follow.
  return text.starts_with("invalid args `") || text == "command " + name + " not found" ||
         text.starts_with("command " + name + " not allowed");
}

// Builds the host, the app and its managed state, settles what that set off, makes the one call,
// prints its events and envelope, then takes the exit path. The order matters: commands find their
// services in the app state, so all of it has to be in place before the invoke.
int run_cmd(const CmdOptions& options) {
  const json args = json::parse(options.args, nullptr, /*allow_exceptions=*/false);
  // Malformed text parses to a discarded value, so it ends here just as a valid array such as [1]
  // does: code 2 and no envelope.
  if (!args.is_object()) {
    std::fprintf(stderr, "error: the arguments must be a JSON object: %s\n", options.args.c_str());
    return 2;
  }
  auto registry = commands::build_type_registry();
  auto owned_host = std::make_unique<fw::FakeHost>();
  // Taken before the host moves into the builder, because settle and the page still need it; it
  // owns nothing.
  auto* host = owned_host.get();
  // Made before the app is built; --window names the one that makes the call.
  for (const auto* label : {"main", "recording_overlay", "notice_overlay"}) host->add_window(label);
  auto runtime = std::make_shared<fw::ManualRuntime>();
  fw::AppBuilder builder(std::move(owned_host), runtime);
  builder.command_handler(registry.command_handler());
  std::shared_ptr<settings::SettingsStore> store;
  // The store goes in through the builder, so it is already in the state when the app is built.
  // Later steps test the same pointer to decide whether the parts that need a data folder are set
  // up.
  if (!options.data_dir.empty()) {
    settings::SettingsStoreConfig config;
    config.data_dir = std::filesystem::path(options.data_dir);
    store = std::make_shared<settings::SettingsStore>(std::move(config));
    builder.manage(store);
  }
  fw::AppContext context;
  context.access = std::make_shared<const fw::AccessTable>(fw::generated_access_table_data());
  auto app = std::move(builder).build(std::move(context));
  if (!app) {
    std::fprintf(stderr, "error: %s\n", app.error().message.c_str());
    return 1;
  }
  commands::mount_event_names(**app);
  if (store) {
    // The history in the same data folder, as the application opens it.
    auto history = history::create_history_manager(
        std::filesystem::path(options.data_dir), {{}, {}, store, std::make_shared<commands::HubHistoryEvents>(**app)});
    if (!history) {
      std::fprintf(stderr, "error: the history could not be opened: %s\n", history.error().message.c_str());
      return 1;
    }
    (*app)->state().manage(*history);
  }
  (*app)->state().manage(this_machine());
  // From here on each early return shuts the executor down first; a new one must do the same.
  auto executor = std::make_shared<Executor>(Executor::Config{1, 2});
  (*app)->state().manage(executor);
  std::optional<ToolAccount> account;
  // The token of --account replaces that of --refresh-token when both are given. With neither, the
  // optional stays empty and is passed on that way.
  if (!options.service_base.empty()) {
    auto refresh_token = options.refresh_token;
    if (!options.account.empty()) {
      auto signed_in = fake_sign_in(options.service_base, options.account);
      if (!signed_in) {
        std::fprintf(stderr, "error: %s\n", signed_in.error().message.c_str());
        executor->shutdown();
        return 1;
      }
      refresh_token = *signed_in;
    }
    auto managed = manage_account(**app, options.service_base, refresh_token, *executor, store);
    if (!managed) {
      std::fprintf(stderr, "error: %s\n", managed.error().message.c_str());
      executor->shutdown();
      return 1;
    }
    account = std::move(*managed);
  }
  // The crash module of the data folder, without touching this process's
  // crash handlers.
  std::shared_ptr<diagnostics::crash::CrashModule> crash;
  std::shared_ptr<diagnostics::telemetry::Telemetry> telemetry;
  if (store) {
    crash = commands::start_crash_module(**app, /*install_capture=*/false);
    telemetry = commands::start_telemetry(**app);
    commands::start_dictionary(**app);
  }
  // One object shared between the app state, where commands reach it, and the recorder, which
  // reads its flag; a second instance would leave the recorder blind to previews.
  auto preview = std::make_shared<commands::LevelPreview>();
  (*app)->state().manage(preview);
  // Declared outside the block because the exit path needs them; both stay null without a data
  // folder.
  std::shared_ptr<transcription::TranscriptionManager> recognition;
  std::shared_ptr<recording::AudioRecordingManager> recorder;
  if (store) {
    recorder = manage_recording(**app, store, preview);
    auto managed = manage_recognition(**app, options, store);
    if (!managed) {
      std::fprintf(stderr, "error: %s\n", managed.error().message.c_str());
      // The recorder was made before the failure, so it is shut down here along with the executor.
      recorder->shutdown();
      executor->shutdown();
      return 1;
    }
    recognition = *managed;
  }
  const auto settle = [&] {
    // Delivering messages can queue tasks and running tasks can queue messages, so both go on
    // until a round does nothing. The sum makes both run in each round, where || would skip the
    // second. If the pump handles 0 and the runtime 2, another round follows; 0 and 0 ends it.
    while (host->pump() + runtime->run_until_idle() > 0) {
    }
  };
  // The emitter refers to the app held by this function, so it is good until the function returns.
  if (!options.update_base.empty()) {
    // The update rows check the service's releases and install over the given folder.
    fw::App& held_app = **app;
    (*app)->state().manage(make_tool_updater(
        {.release_base = options.update_base,
         .install_dir = options.install_dir,
         .data_dir = options.data_dir,
         .public_key_file = {},
         .current_version = {},
         .restart_args = {},
         .emit = [&held_app](std::string_view event,
                             const nlohmann::ordered_json& payload) { (void)held_app.events().emit(event, fw::RawJson{payload.dump()}); },
         .raise_notice = {}}));
  }
  // What the gate announced on its own threads reaches the window before
  // the events are read.
  const auto settle_gate = [&] {
    // Without an account, or with one that has no gate, there is nothing to wait for. Running out
    // of the ten seconds only warns, on standard error, so that standard output keeps to events
    // and the envelope. The settling comes after the wait, as it delivers what those threads have
    // queued.
    if (account && account->gate && !account->gate->wait_for_gate_threads(std::chrono::seconds(10))) {
      std::fprintf(stderr, "warning: the account gate is still being applied\n");
    }
    settle();
  };
  auto page = host->page(options.window);
  // Listening starts before the first settling, so the start-up announcements arrive now and are
  // counted below instead of turning up among the command's own events.
  if (options.events) {
    for (const auto& event : ipc::kEvents) page.listen(event.name, 1);
  }
  settle_gate();
  // Marks where the command's events begin. If 3 deliveries came in during start-up and the
  // command causes 2 more, the loop below prints those at index 3 and 4.
  const auto listened = page.received().size();
  auto call = page.invoke(options.name, args);
  // Runs the command first, and only then waits for the gate: threads that the command sets off do
  // not exist before it has run.
  settle();
  settle_gate();
  for (std::size_t i = listened; i < page.received().size(); ++i) {
    const auto& delivery = page.received()[i];
    std::printf("event %s %s\n", delivery.name.c_str(), delivery.payload.text.c_str());
  }
  const auto outcome = call.outcome();
  int code = 0;
  nlohmann::ordered_json envelope;
  // Still no outcome after everything has gone idle; waiting longer here would change nothing on
  // this thread, so it counts as an error with code 1.
  if (!outcome) {
    envelope = {{"ok", false}, {"error", "the command did not answer"}};
    code = 1;
  } else if (outcome->kind == fw::Answer::Kind::Resolved) {
    // Parsed in order: answers keep the key order of their records.
    envelope = {{"ok", true}, {"value", nlohmann::ordered_json::parse(outcome->text)}};
  } else if (outcome->kind == fw::Answer::Kind::Rejected) {
    // Parsed into the sorted type that is_refusal takes, so an error object prints its keys in
    // alphabetical order, unlike a value.
    const auto error = json::parse(outcome->text);
    envelope = {{"ok", false}, {"error", error}};
    // An unknown name gives 2, an error that the body itself returned gives 1; the envelope looks
    // alike in both cases, so scripts need the code to tell them apart.
    code = is_refusal(options.name, error) ? 2 : 1;
  } else {
    // For the remaining kinds the text goes in as a plain string without being parsed, and the
    // call counts as refused.
    envelope = {{"ok", false}, {"error", outcome->text}};
    code = 2;
  }
  std::printf("%s\n", envelope.dump().c_str());
  // Output to a pipe is held in a buffer, so this hands the answer to the reader before the exit
  // work begins.
  std::fflush(stdout);
  // The exit path runs the services' exit writes; the store writes what it
  // holds pending when it goes.
  (*app)->exit(code);
  // Runs what the exit has queued while the managers are still up; after the shutdowns below it
  // would come too late.
  settle();
  // Both are null without a data folder, as is the crash module. The executor, which the account
  // was given too, stops after them.
  if (recognition) recognition->shutdown();
  if (recorder) recorder->shutdown();
  if (crash) crash->remove_running_marker();
  executor->shutdown();
  return code;
}

// The file name gets its default from the option's registration, not here.
struct HistoryAddOptions {
  std::string data_dir;
  std::string text;
  std::string file_name;
};

// Stores one dictation as the end of a dictation does (without a recording
// unless the named file is already in the recordings folder) and prints the
// stored entry.
// Nobody listens to a stored dictation here.
struct DroppedHistoryEvents final : history::HistoryEventSink {
  // Reports success, so that having no listener does not look like a failed delivery to the
  // history.
  Status emit(std::string_view, const nlohmann::ordered_json&) override { return {}; }
};

// Needs neither host nor app: the store and the history are opened directly on the same folder.
int run_history_add(const HistoryAddOptions& options) {
  settings::SettingsStoreConfig config;
  config.data_dir = std::filesystem::path(options.data_dir);
  auto store = std::make_shared<settings::SettingsStore>(std::move(config));
  auto history = history::create_history_manager(std::filesystem::path(options.data_dir), {{}, {}, store, std::make_shared<DroppedHistoryEvents>()});
  if (!history) {
    std::fprintf(stderr, "error: the history could not be opened: %s\n", history.error().message.c_str());
    return 1;
  }
  // Only the file name and the text are set; the other fields keep the defaults of the type.
  history::NewHistoryEntry dictation;
  dictation.file_name = options.file_name;
  dictation.transcription_text = options.text;
  auto entry = (*history)->save_entry(dictation);
  if (!entry) {
    std::fprintf(stderr, "error: %s\n", entry.error().message.c_str());
    return 1;
  }
  // Prints the entry that the save returned, not the one passed in, so the line shows what the
  // history made of it.
  std::printf("%s\n", history::to_json(*entry).dump().c_str());
  return 0;
}

const char* mode_name(ipc::Mode mode) { return mode == ipc::Mode::Sync ? "sync" : "async"; }
const char* answer_name(ipc::Answer answer) {
  // Has no default case, so compilers that check switches can point out a newly added enumerator;
  // the return after it covers values outside the enumeration.
  switch (answer) {
    case ipc::Answer::None:
      return "none";
    case ipc::Answer::Value:
      return "value";
    case ipc::Answer::OkError:
      return "ok_error";
  }
  return "";
}

// Uses the sorted JSON type, so each row prints its keys alphabetically: answer, args, error,
// mode, name, ok, owner, with "ok" and "error" present only where they apply.
void print_catalogue() {
  auto rows = json::array();
  for (const auto& row : ipc::kCommands) {
    auto args = json::array();
    // The slots of row.args are read only below arg_count(), and keep the order of the table.
    for (std::size_t i = 0; i < row.arg_count(); ++i) args.push_back({{"key", row.args[i].key}, {"type", row.args[i].type}});
    json entry = {{"name", row.name}, {"args", args},        {"answer", answer_name(row.answer)},
                  {"mode", mode_name(row.mode)}, {"owner", ipc::owner_name(row.owner)}};
    // A row answering "none" gets neither type, "value" gets "ok" alone, and "ok_error" gets both.
    if (row.answer != ipc::Answer::None) entry["ok"] = row.ok;
    if (row.answer == ipc::Answer::OkError) entry["error"] = row.error;
    rows.push_back(std::move(entry));
  }
  std::printf("%s\n", rows.dump().c_str());
}

}  // namespace

void register_dispatch_commands(CLI::App& app) {
  // Static because the callbacks capture nothing and run during parsing, after this function has
  // returned. The values exist once per process, so these commands are meant to be registered
  // once.
  static CmdOptions options;
  auto* cmd = app.add_subcommand("cmd", "Run one command through the dispatcher as a window; print its answer");
  cmd->add_option("name", options.name, "the command name")->required();
  cmd->add_option("args", options.args, R"(JSON object of arguments, e.g. {"id":1})");
  cmd->add_option("--data-dir", options.data_dir, "the data folder of the settings store");
  cmd->add_option("--window", options.window, "the calling window's label (default main)");
  cmd->add_option("--models-dir", options.models_dir, "the models folder (default: <data dir>/models)");
  cmd->add_option("--release-base", options.release_base,
                  "where tier files are fetched from (default: the build's; http only to 127.0.0.1)");
  cmd->add_option("--service-base", options.service_base,
                  "the maker's service and account site, e.g. the fake's base (http only to 127.0.0.1); "
                  "with it the account is in place, its refresh token in the Secret Service");
  cmd->add_option("--refresh-token", options.refresh_token,
                  "with --service-base: an account held in memory for this run, signed in by this token "
                  "(empty: signed out), in place of the Secret Service's");
  cmd->add_option("--update-base", options.update_base,
                  "the origin of the release manifest for the update rows (http only to 127.0.0.1)");
  // CLI11 refuses this option during parsing when --update-base is absent, so run_cmd does not
  // check for the pair.
  cmd->add_option("--install-dir", options.install_dir, "with --update-base: the folder the update rows install over")
      ->needs("--update-base");
  cmd->add_option("--account", options.account,
                  "with --service-base of the fake service: an account held in memory, signed in as this address "
                  "(made at the fake on first use)");
  cmd->add_flag("--events", options.events, "print the events the window received");
  cmd->callback([] {
    // A zero code returns normally; the others leave through CLI11's exception, which carries 1 or
    // 2 to the shell.
    if (const int code = run_cmd(options); code != 0) throw CLI::RuntimeError(code);
  });

  static HistoryAddOptions history_add;
  auto* add = app.add_subcommand("history-add", "Store a dictation in the history of a data folder; print the entry");
  add->add_option("text", history_add.text, "the recognised text")->required();
  add->add_option("--data-dir", history_add.data_dir, "the data folder")->required();
  add->add_option("--file", history_add.file_name, "the recording's file name")->default_val("parlavo-devtool.wav");
  add->callback([] {
    if (const int code = run_history_add(history_add); code != 0) throw CLI::RuntimeError(code);
  });

  static bool as_json = false;
  auto* catalogue = app.add_subcommand("catalogue", "List the command table");
  // Required, so a call without it fails in parsing and the callback need not look at the value:
  // JSON is the only form there is.
  catalogue->add_flag("--json", as_json, "as a JSON array")->required();
  catalogue->callback([] { print_catalogue(); });
}

}  // namespace parlavo::devtool
