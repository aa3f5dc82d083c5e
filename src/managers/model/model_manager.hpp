#pragma once
// The catalogue of on-device recognition models: which models exist, where
// their files live, which of them are on the disk or arriving, and what each
// can do. It also fetches their files. One per process, shared.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "managers/model/cancellation.hpp"
#include "managers/model/events.hpp"
#include "managers/model/model_info.hpp"
#include "managers/model/release_base.hpp"
#include "runtime/clock.hpp"
#include "runtime/error.hpp"

namespace parlavo::settings {
class SettingsStore;
}

namespace parlavo::model {

// The limits of the download and checksum clients, injectable so tests need
// not wait for the real ones.
struct DownloadLimits {
  std::chrono::milliseconds connect_timeout{15000};
  std::chrono::milliseconds read_timeout{30000};
  std::chrono::milliseconds checksum_timeout{30000};
  std::chrono::milliseconds progress_interval{100};
  int max_redirects = 10;
  std::size_t max_checksum_bytes = 4096;
  // Plain http to this machine, for tests and developer tools only.
  bool allow_loopback_http = false;
};

using ResourceResolver = std::function<std::optional<std::filesystem::path>(std::string_view relative)>;

struct ModelManagerConfig {
  // The application-data directory; the models live in its "models" folder.
  Result<std::filesystem::path> app_data_dir;
  // Another models folder, for developer tools.
  std::optional<std::filesystem::path> models_dir;
  std::shared_ptr<settings::SettingsStore> settings;
  EventEmitter emit;
  std::string release_base = default_release_base();
  // Finds an application resource below "resources/"; the runtime's lookup
  // when empty.
  ResourceResolver resolve_resource;
  DownloadLimits limits;
  std::shared_ptr<Clock> clock = make_system_clock();
};

class ModelManager {
 public:
  // Builds the catalogue, creates the models folder, copies resource models
  // of older versions, refreshes the download flags and repairs or makes the
  // model selection.
  static Result<std::shared_ptr<ModelManager>> create(ModelManagerConfig config);

  ModelManager(const ModelManager&) = delete;
  ModelManager& operator=(const ModelManager&) = delete;

  // Copies of every entry, in catalogue order (light, then strong).
  std::vector<ModelInfo> get_available_models() const;
  std::optional<ModelInfo> get_model_info(std::string_view model_id) const;

  // Replaces the start values with what the engine reported after a load.
  void apply_engine_capabilities(std::string_view model_id, bool supports_streaming, bool supports_translation,
                                 bool supports_language_detection, const std::vector<std::string>& engine_languages);

  // Refreshes every entry's flags from the models folder.
  void update_download_status();

  // Fetches the model's file into the models folder, resuming a partial
  // file, and verifies it. Blocks until the download ends: run it on the
  // runtime's pool for blocking work. Success also when the file was there
  // already or the download was cancelled. A second call while the model's
  // download runs waits for that download and shares its outcome.
  Status download_model(const std::string& model_id);
  // Stops the model's running download; the partial file stays.
  void cancel_download(const std::string& model_id);
  // Removes the model's file and partial file. A running download of the
  // model is cancelled, and waited for, first.
  Status delete_model(const std::string& model_id);

  const std::filesystem::path& models_dir() const { return models_dir_; }
  const std::string& release_base() const { return release_base_; }
  settings::SettingsStore& settings() const { return *settings_; }
  void emit(std::string_view event, const nlohmann::ordered_json& payload) const;


 private:
  ModelManager(ModelManagerConfig& config, std::filesystem::path models_dir);

  struct ActiveDownload {
    CancellationToken token;
    std::shared_future<Status> outcome;
  };
  class DownloadGuard;

  Status migrate_resource_models(const ResourceResolver& resolve) const;
  void repair_selection();

  Status run_download(const ModelInfo& entry, const CancellationToken& token, DownloadGuard& guard);
  Result<std::optional<std::string>> expected_checksum(const ModelInfo& entry, const CancellationToken& token) const;
  Status transfer(const ModelInfo& entry, const CancellationToken& token, bool& cancelled);
  Status install(const ModelInfo& entry, const std::optional<std::string>& expected, const CancellationToken& token,
                 DownloadGuard& guard);
  std::optional<std::shared_future<Status>> running_download(const std::string& model_id) const;
  void set_downloading(std::string_view model_id, bool downloading);

  std::filesystem::path models_dir_;
  std::string release_base_;
  std::shared_ptr<settings::SettingsStore> settings_;
  EventEmitter emit_;
  DownloadLimits limits_;
  std::shared_ptr<Clock> clock_;

  mutable std::mutex catalogue_mutex_;
  std::vector<ModelInfo> available_models_;

  mutable std::mutex downloads_mutex_;
  std::map<std::string, ActiveDownload, std::less<>> downloads_;
};

// The partial file beside a model file: "{filename}.partial".
std::filesystem::path partial_path_of(const std::filesystem::path& final_path);

}  // namespace parlavo::model
