#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/bindings/types.hpp"
#include "managers/model/model_info.hpp"
#include "runtime/clock.hpp"
#include "runtime/error.hpp"
#include "shell/cli.hpp"

namespace parlavo::shell {

// What the headless jobs use of on-device recognition.
class HeadlessEngine {
 public:
  virtual ~HeadlessEngine() = default;
  virtual std::vector<transcribe_cpp::Device> list_compute_devices() = 0;
  virtual std::vector<model::ModelInfo> get_available_models() = 0;
  // The settings' selected_model.
  virtual std::string selected_model() = 0;
  virtual Status load_model(const std::string& model_id, std::optional<std::uint64_t> device_index) = 0;
  virtual bool is_model_loaded() = 0;
  virtual Result<std::string> transcribe(std::vector<float> samples) = 0;
  virtual std::optional<std::string> bound_backend() = 0;
  virtual Result<std::vector<float>> read_wav_samples(const std::filesystem::path& path) = 0;
  virtual void unload_model() = 0;
};

// The headless command-line job: device list, model list, transcription of a
// WAV file, in that order. Results go to `out`, "error: …" lines to `err`;
// load and run times are read from `clock`. Returns the exit code: 0 success,
// 1 engine failure, 2 bad input.
int headless_cli(HeadlessEngine& engine, const CliArgs& args, const Clock& clock, std::FILE* out, std::FILE* err);

// A transcription whose --model names an existing model file (a value with a
// '/' or ending in ".gguf") in place of a model id: the folder holding it,
// whose model files the job then uses instead of the data folder's.
std::optional<std::filesystem::path> model_file_folder(const CliArgs& args);

}  // namespace parlavo::shell
