#pragma once

#include <memory>

#include "shell/headless.hpp"

namespace parlavo::settings {
class SettingsStore;
}
namespace parlavo::transcribe_cpp {
class Library;
}
namespace parlavo::model {
class ModelManager;
}
namespace parlavo::transcription {
class TranscriptionManager;
}

namespace parlavo::shell {

// The headless jobs' view of the real managers: the model catalogue, the
// recognition manager and the engine library.
class ManagedHeadlessEngine final : public HeadlessEngine {
 public:
  ManagedHeadlessEngine(std::shared_ptr<settings::SettingsStore> settings,
                        std::shared_ptr<const transcribe_cpp::Library> library,
                        std::shared_ptr<model::ModelManager> models,
                        std::shared_ptr<transcription::TranscriptionManager> recognition);
  ~ManagedHeadlessEngine() override;

  // The headless branch of the start-up: the model manager, the recognition
  // manager, then the engine's back ends. A manager that cannot be created
  // is an error carrying the start-up's message. With `models_dir` the model
  // files are taken from that folder instead of the data folder's.
  static Result<std::unique_ptr<ManagedHeadlessEngine>> start(
      std::shared_ptr<settings::SettingsStore> settings,
      std::optional<std::filesystem::path> models_dir = std::nullopt);

  std::vector<transcribe_cpp::Device> list_compute_devices() override;
  std::vector<model::ModelInfo> get_available_models() override;
  std::string selected_model() override;
  Status load_model(const std::string& model_id, std::optional<std::uint64_t> device_index) override;
  bool is_model_loaded() override;
  Result<std::string> transcribe(std::vector<float> samples) override;
  std::optional<std::string> bound_backend() override;
  Result<std::vector<float>> read_wav_samples(const std::filesystem::path& path) override;
  void unload_model() override;

 private:
  std::shared_ptr<settings::SettingsStore> settings_;
  std::shared_ptr<const transcribe_cpp::Library> library_;
  std::shared_ptr<model::ModelManager> models_;
  std::shared_ptr<transcription::TranscriptionManager> recognition_;
};

}  // namespace parlavo::shell
