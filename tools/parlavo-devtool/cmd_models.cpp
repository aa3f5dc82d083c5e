// `download` and `models list`: the model catalogue and model downloads
// from the shell, on the real manager. The model and tier commands run
// through `cmd`.

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "commands.hpp"
#include "managers/model/model_manager.hpp"
#include "runtime/executor.hpp"
#include "runtime/json.hpp"
#include "runtime/schedule.hpp"
#include "settings/data_dir.hpp"
#include "settings/settings_store.hpp"

namespace parlavo::devtool {
namespace {

using nlohmann::ordered_json;
using namespace parlavo::model;

// Builds a real ModelManager for one command, then either downloads one model or prints the
// catalogue as JSON. ModelSession turns the options into a settings store and a manager on a
// shared executor, and its destructor takes them down in the reverse order. Events of the manager
// are printed as lines on standard output while the command runs, errors go to standard error. An
// empty option means that the default applies.
struct ModelOptions {
  std::string data_dir;
  std::string models_dir;
  std::string release_base;
};

// Shared by both commands, each with its own ModelOptions. CLI11 writes into the strings by
// reference at parse time, so the object must live until then.
void add_model_options(CLI::App& command, ModelOptions& options) {
  command.add_option("--data-dir", options.data_dir, "Data directory (default: the program's own)");
  command.add_option("--models-dir", options.models_dir, "Models folder (default: <data dir>/models)");
  command.add_option("--release-base", options.release_base,
                     "Release base the files are fetched from (default: the build's; http only to 127.0.0.1)");
}

// Given to the manager as its emit hook. The lock covers print and flush together, so events from
// different threads stay whole lines in one sequence.
void print_event(std::string_view name, const ordered_json& payload) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  // A string_view need not end in a null byte, hence the explicit length.
  std::printf("event %.*s %s\n", static_cast<int>(name.size()), name.data(), payload.dump().c_str());
  // Standard output into a pipe is buffered in blocks; without the flush a reader would see the
  // progress late or only at the end.
  std::fflush(stdout);
}

// The manager and what it needs, for one run of the tool.
struct ModelSession {
  explicit ModelSession(const ModelOptions& options) : executor(Executor::Config{1, 2}) {
    Result<std::filesystem::path> data_dir = std::filesystem::path(options.data_dir);
    // Only without --data-dir is the program's own folder looked up, and the portable check has to
    // run before app_data_dir is asked.
    if (options.data_dir.empty()) {
      settings::init_portable_data_dir();
      data_dir = settings::app_data_dir();
    }
    settings = std::make_shared<settings::SettingsStore>(
        settings::SettingsStoreConfig{data_dir, runtime::schedule_on(executor)});
    ModelManagerConfig config;
    config.app_data_dir = data_dir;
    // Set only when given, so that an empty string does not replace the manager's default folder.
    // The release base below is handled the same way.
    if (!options.models_dir.empty()) config.models_dir = std::filesystem::path(options.models_dir);
    config.settings = settings;
    config.emit = print_event;
    if (!options.release_base.empty()) config.release_base = options.release_base;
    config.limits.allow_loopback_http = true;
    auto created = ModelManager::create(std::move(config));
    // A throw from the constructor skips the destructor below; the members built so far are then
    // released by their own destructors.
    if (!created) {
      std::fprintf(stderr, "error: Failed to initialize model manager: %s\n", created.error().message.c_str());
      throw CLI::RuntimeError(1);
    }
    models = std::move(*created);
  }
  // The order matters: the manager goes first because it uses the settings, pending settings are
  // then flushed, and the executor stops last because the store schedules its work on it.
  ~ModelSession() {
    models.reset();
    if (settings) (void)settings->flush();
    settings.reset();
    executor.shutdown();
  }

  // Must stay the first member: the constructor body schedules on it, and members are destroyed
  // from the bottom up.
  Executor executor;
  std::shared_ptr<settings::SettingsStore> settings;
  std::shared_ptr<ModelManager> models;
};

// Returns the exit code instead of throwing, so the session is already torn down and its settings
// flushed when the callback raises the error.
int run_download(const ModelOptions& options, const std::string& model_id) {
  ModelSession session(options);
  auto downloaded = session.models->download_model(model_id);
  if (!downloaded) {
    std::fprintf(stderr, "error: %s\n", downloaded.error().message.c_str());
    return 1;
  }
  const auto entry = session.models->get_model_info(model_id);
  // The catalogue holds a bare file name; joined to the models folder, `/data/models` and `a.bin`
  // print as `/data/models/a.bin`.
  std::printf("downloaded %s: %s\n", model_id.c_str(), (session.models->models_dir() / entry->filename).c_str());
  return 0;
}

}  // namespace

void register_models_commands(CLI::App& app) {
  // Static, because parsing and the callback happen after this function returns; the callbacks can
  // then do without captures. `list` has its own object, so the values of the two commands do not
  // mix.
  static ModelOptions download_options;
  static std::string download_id;
  auto* download = app.add_subcommand("download", "Download a tier's (or model's) file into the models folder");
  download->add_option("model", download_id, "tier-light, tier-strong")->required();
  add_model_options(*download, download_options);
  download->callback([] {
    if (const int code = run_download(download_options, download_id); code != 0) throw CLI::RuntimeError(code);
  });

  static ModelOptions list_options;
  auto* models = app.add_subcommand("models", "The model catalogue");
  auto* list = models->add_subcommand("list", "Print the catalogue as JSON, flags read from the models folder");
  add_model_options(*list, list_options);
  // `models` without a subcommand is a parse error instead of a silent success.
  models->require_subcommand(1);
  list->callback([] {
    ModelSession session(list_options);
    std::printf("%s\n", to_json(session.models->get_available_models()).dump(2).c_str());
  });
}

}  // namespace parlavo::devtool
