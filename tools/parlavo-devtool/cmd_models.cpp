// `download`, `cmd` and `models list`: the model catalogue, model downloads
// and the model and tier commands from the shell, on the real manager.

#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "commands.hpp"
#include "engine/bindings/model.hpp"
#include "managers/model/model_manager.hpp"
#include "managers/model/model_queries.hpp"
#include "managers/model/platform.hpp"
#include "managers/model/tier_commands.hpp"
#include "runtime/executor.hpp"
#include "settings/data_dir.hpp"
#include "settings/schedule.hpp"
#include "settings/settings_store.hpp"

namespace parlavo::devtool {
namespace {

using nlohmann::ordered_json;
using namespace parlavo::model;

struct ModelOptions {
  std::string data_dir;
  std::string models_dir;
  std::string release_base;
};

void add_model_options(CLI::App& command, ModelOptions& options) {
  command.add_option("--data-dir", options.data_dir, "Data directory (default: the program's own)");
  command.add_option("--models-dir", options.models_dir, "Models folder (default: <data dir>/models)");
  command.add_option("--release-base", options.release_base,
                     "Release base the files are fetched from (default: the build's; http only to 127.0.0.1)");
}

void print_event(std::string_view name, const ordered_json& payload) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::printf("event %.*s %s\n", static_cast<int>(name.size()), name.data(), payload.dump().c_str());
  std::fflush(stdout);
}

// Loads models straight through the engine library: this tool has no
// recognition manager, so "loaded" means loaded by this process.
class EngineLoader final : public RecognitionControl {
 public:
  explicit EngineLoader(const ModelManager& models) : models_(models) {}

  std::optional<std::string> get_current_model() const override {
    std::lock_guard lock(mutex_);
    return current_;
  }
  bool is_loading() const override { return loading_.load(); }
  std::unique_ptr<LoadingGuard> try_take_loading_guard() override {
    if (loading_.exchange(true)) return nullptr;
    return std::make_unique<Guard>(loading_);
  }
  Status load_model(const std::string& model_id) override {
    const auto entry = models_.get_model_info(model_id);
    if (!entry) return fail("Model not found: " + model_id);
    auto library = transcribe_cpp::Library::open_default();
    if (!library) return fail(library.error().display());
    auto model = transcribe_cpp::Model::load(*library, models_.models_dir() / entry->filename,
                                             transcribe_cpp::Backend::Auto, 0);
    if (!model) return fail("Failed to load whisper model " + model_id + ": " + model.error().display());
    std::lock_guard lock(mutex_);
    model_ = std::move(*model);
    current_ = model_id;
    return {};
  }
  void unload_model() override {
    std::lock_guard lock(mutex_);
    model_.reset();
    current_.reset();
  }

 private:
  struct Guard final : LoadingGuard {
    explicit Guard(std::atomic<bool>& flag) : flag(flag) {}
    ~Guard() override { flag.store(false); }
    std::atomic<bool>& flag;
  };

  const ModelManager& models_;
  mutable std::mutex mutex_;
  std::shared_ptr<transcribe_cpp::Model> model_;
  std::optional<std::string> current_;
  std::atomic<bool> loading_{false};
};

// The manager and what it needs, for one run of the tool.
struct ModelSession {
  explicit ModelSession(const ModelOptions& options) : executor(Executor::Config{1, 2}) {
    Result<std::filesystem::path> data_dir = std::filesystem::path(options.data_dir);
    if (options.data_dir.empty()) {
      settings::init_portable_data_dir();
      data_dir = settings::app_data_dir();
    }
    settings = std::make_shared<settings::SettingsStore>(
        settings::SettingsStoreConfig{data_dir, settings::schedule_on(executor)});
    ModelManagerConfig config;
    config.app_data_dir = data_dir;
    if (!options.models_dir.empty()) config.models_dir = std::filesystem::path(options.models_dir);
    config.settings = settings;
    config.emit = print_event;
    if (!options.release_base.empty()) config.release_base = options.release_base;
    config.limits.allow_loopback_http = true;
    auto created = ModelManager::create(std::move(config));
    if (!created) {
      std::fprintf(stderr, "error: Failed to initialize model manager: %s\n", created.error().message.c_str());
      throw CLI::RuntimeError(1);
    }
    models = std::move(*created);
    recognition = std::make_unique<EngineLoader>(*models);
  }
  ~ModelSession() {
    recognition.reset();
    models.reset();
    if (settings) (void)settings->flush();
    settings.reset();
    executor.shutdown();
  }

  Executor executor;
  std::shared_ptr<settings::SettingsStore> settings;
  std::shared_ptr<ModelManager> models;
  std::unique_ptr<EngineLoader> recognition;
  GpuDeviceList gpus{[] {
    auto library = transcribe_cpp::Library::open_default();
    if (!library) return std::vector<transcribe_cpp::Device>{};
    (void)(*library)->init_backends_default();
    return (*library)->list_compute_devices(running_under_arm64_emulation());
  }};
};

// The text argument `key` of a command, as the command layer decodes it.
std::string text_argument(const ordered_json& args, const char* key) {
  const auto found = args.find(key);
  if (found == args.end() || !found->is_string()) {
    std::fprintf(stderr, "error: the command needs the text argument %s\n", key);
    throw CLI::RuntimeError(2);
  }
  return found->get<std::string>();
}

ordered_json tier_answer(const TierResult& result) {
  if (result) return nullptr;
  std::printf("error: %s\n", std::string(to_text(result.error())).c_str());
  throw CLI::RuntimeError(1);
}

ordered_json optional_answer(const std::optional<std::string>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

using CommandBody = std::function<ordered_json(ModelSession&, const ordered_json&)>;

const std::map<std::string, CommandBody>& command_table() {
  static const std::map<std::string, CommandBody> table = {
      {"get_available_models", [](ModelSession& s, const ordered_json&) { return to_json(get_available_models(*s.models)); }},
      {"get_model_info",
       [](ModelSession& s, const ordered_json& a) {
         const auto info = get_model_info(*s.models, text_argument(a, "modelId"));
         return info ? to_json(*info) : ordered_json(nullptr);
       }},
      {"get_current_model", [](ModelSession& s, const ordered_json&) { return ordered_json(get_current_model(*s.models)); }},
      {"get_transcription_model_status",
       [](ModelSession& s, const ordered_json&) { return optional_answer(get_transcription_model_status(*s.recognition)); }},
      {"is_model_loading", [](ModelSession& s, const ordered_json&) { return ordered_json(is_model_loading(*s.recognition)); }},
      {"local_recognition_is_possible",
       [](ModelSession& s, const ordered_json&) { return ordered_json(local_recognition_is_possible(*s.models)); }},
      {"tier_options",
       [](ModelSession& s, const ordered_json&) {
         return to_json(tier_options(*s.models, hardware_profile(s.gpus.options(), read_machine_facts())));
       }},
      {"get_hardware_profile",
       [](ModelSession& s, const ordered_json&) { return to_json(hardware_profile(s.gpus.options(), read_machine_facts())); }},
      {"get_available_accelerators",
       [](ModelSession& s, const ordered_json&) {
         auto accelerators = get_available_accelerators(s.executor, s.gpus);
         if (!accelerators) {
           std::fprintf(stderr, "error: %s\n", accelerators.error().message.c_str());
           throw CLI::RuntimeError(1);
         }
         return to_json(*accelerators);
       }},
      {"tier_activate",
       [](ModelSession& s, const ordered_json& a) {
         return tier_answer(tier_activate(*s.models, *s.recognition, text_argument(a, "tierId")));
       }},
      {"tier_download",
       [](ModelSession& s, const ordered_json& a) { return tier_answer(tier_download(*s.models, text_argument(a, "tierId"))); }},
      {"tier_cancel_download",
       [](ModelSession& s, const ordered_json& a) {
         return tier_answer(tier_cancel_download(*s.models, text_argument(a, "tierId")));
       }},
      {"tier_delete",
       [](ModelSession& s, const ordered_json& a) {
         return tier_answer(tier_delete(*s.models, *s.recognition, text_argument(a, "tierId")));
       }},
  };
  return table;
}

int run_command(const ModelOptions& options, const std::string& name, const std::string& args_text) {
  const auto body = command_table().find(name);
  if (body == command_table().end()) {
    std::fprintf(stderr, "error: no model or tier command %s\n", name.c_str());
    return 2;
  }
  const ordered_json args = ordered_json::parse(args_text, nullptr, /*allow_exceptions=*/false);
  if (!args.is_object()) {
    std::fprintf(stderr, "error: the arguments must be a JSON object: %s\n", args_text.c_str());
    return 2;
  }
  ModelSession session(options);
  std::printf("%s\n", body->second(session, args).dump().c_str());
  return 0;
}

int run_download(const ModelOptions& options, const std::string& model_id) {
  ModelSession session(options);
  auto downloaded = session.models->download_model(model_id);
  if (!downloaded) {
    std::fprintf(stderr, "error: %s\n", downloaded.error().message.c_str());
    return 1;
  }
  const auto entry = session.models->get_model_info(model_id);
  std::printf("downloaded %s: %s\n", model_id.c_str(), (session.models->models_dir() / entry->filename).c_str());
  return 0;
}

}  // namespace

void register_models_commands(CLI::App& app) {
  static ModelOptions download_options;
  static std::string download_id;
  auto* download = app.add_subcommand("download", "Download a tier's (or model's) file into the models folder");
  download->add_option("model", download_id, "tier-light, tier-strong")->required();
  add_model_options(*download, download_options);
  download->callback([] {
    if (const int code = run_download(download_options, download_id); code != 0) throw CLI::RuntimeError(code);
  });

  static ModelOptions cmd_options;
  static std::string cmd_name;
  static std::string cmd_args = "{}";
  auto* cmd = app.add_subcommand("model-cmd", "Run a model or tier command with its JSON arguments, print its JSON answer");
  cmd->add_option("name", cmd_name, "e.g. tier_options, tier_activate, tier_delete")->required();
  cmd->add_option("args", cmd_args, R"(JSON object, e.g. {"tierId":"tier-light"})");
  add_model_options(*cmd, cmd_options);
  cmd->callback([] {
    if (const int code = run_command(cmd_options, cmd_name, cmd_args); code != 0) throw CLI::RuntimeError(code);
  });

  static ModelOptions list_options;
  auto* models = app.add_subcommand("models", "The model catalogue");
  auto* list = models->add_subcommand("list", "Print the catalogue as JSON, flags read from the models folder");
  add_model_options(*list, list_options);
  models->require_subcommand(1);
  list->callback([] {
    ModelSession session(list_options);
    std::printf("%s\n", to_json(session.models->get_available_models()).dump(2).c_str());
  });
}

}  // namespace parlavo::devtool
