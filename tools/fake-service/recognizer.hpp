#pragma once
// Hosted recognition for real: the project's engine library with a model
// file (the light tier), loaded on first use and shared by every request.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "runtime/error.hpp"

namespace parlavo::fake_service {

class Recognizer {
 public:
  explicit Recognizer(std::optional<std::filesystem::path> model);
  ~Recognizer();
  Recognizer(const Recognizer&) = delete;
  Recognizer& operator=(const Recognizer&) = delete;

  // The text of 16 kHz mono 16-bit samples.
  Result<std::string> recognise(std::span<const std::int16_t> samples);
  // Loads the model and runs a first recognition now rather than at the
  // first request.
  Status warm();

 private:
  struct Loaded;
  Result<Loaded*> load();
  // One recognition; the caller holds mutex_.
  Result<std::string> run_locked(Loaded& loaded, std::span<const float> audio);

  std::optional<std::filesystem::path> model_;
  std::mutex mutex_;
  std::unique_ptr<Loaded> loaded_;
};

// The light tier of a build tree, beside this executable's folder
// (bin/../engine-models), when there is one. The engine library itself is
// found as the bindings find it.
std::optional<std::filesystem::path> default_model_path();

}  // namespace parlavo::fake_service
