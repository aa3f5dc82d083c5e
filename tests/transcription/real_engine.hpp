/*
 * Builds a working recognition manager in a temporary folder, so a test can run a real model
 * without touching other data. The model file is copied into the folder, settings are stored there
 * with that tier selected, and the model manager, engine library and word lists are joined in one
 * configuration. The caller may adjust that configuration before the manager is created. The model
 * is then loaded, so a successful result is ready to transcribe.
 */
#pragma once
// A recognition manager on the real engine library with one tier's model
// file from this build, in a fresh data folder: for tests and benchmarks
// with real speech.

#include <functional>
#include <filesystem>
#include <memory>
#include <string>

#include "managers/model/model_manager.hpp"
#include "managers/transcription/transcription_manager.hpp"
#include "pipeline/word_lists.hpp"
#include "runtime/error.hpp"
#include "settings/settings_store.hpp"
#include "tests/engine/temp_dir.hpp"

namespace parlavo::transcription::testing {

// Members are destroyed in reverse order, so this reference to the manager goes before the folder
// that holds its model file.
struct RealEngine {
  engine_test::TempDir dir;
  std::shared_ptr<TranscriptionManager> manager;
};

// Loads `tier` ("tier-light", "tier-strong") from `models_dir`; `adjust`
// may change the manager's configuration first.
inline Result<std::unique_ptr<RealEngine>> make_real_engine(
    const std::string& tier, const std::filesystem::path& models_dir, const std::filesystem::path& library_path,
    const std::function<void(TranscriptionManagerConfig&)>& adjust = {}) {
  namespace fs = std::filesystem;
  auto engine = std::make_unique<RealEngine>();
  // For example, "tier-light" gives "parlavo-tier-light-1.0.0.gguf".
  const std::string file = "parlavo-" + tier + "-1.0.0.gguf";
  std::error_code error;
  fs::create_directories(engine->dir.path() / "models", error);
  // With an error code the copy reports failure by returning false instead of throwing, so a
  // missing model becomes an ordinary error result.
  if (!fs::copy_file(models_dir / file, engine->dir.path() / "models" / file, error)) return fail("no model file " + file);
  auto settings = std::make_shared<settings::SettingsStore>(settings::SettingsStoreConfig{engine->dir.path(), {}});
  if (auto set = settings->update_settings([&](settings::AppSettings& s) { s.selected_model = tier; }); !set) {
    return std::unexpected(set.error());
  }
  model::ModelManagerConfig models;
  models.app_data_dir = engine->dir.path();
  models.settings = settings;
  models.resolve_resource = [](std::string_view) -> std::optional<fs::path> { return std::nullopt; };
  auto created = model::ModelManager::create(std::move(models));
  if (!created) return std::unexpected(created.error());
  auto library = transcribe_cpp::Library::open(library_path);
  if (!library) return fail(library.error().display());
  init_transcribe_backends(**library, false);

  TranscriptionManagerConfig config;
  config.settings = settings;
  config.models = *created;
  config.library = *library;
  config.lexicons = std::make_shared<pipeline::LexiconStore>(
      [](std::string_view) -> std::optional<fs::path> { return std::nullopt; });
  // Must come before create, which takes the finished configuration.
  if (adjust) adjust(config);
  engine->manager = TranscriptionManager::create(config);
  if (auto loaded = engine->manager->load_model(tier); !loaded) return std::unexpected(loaded.error());
  return engine;
}

}  // namespace parlavo::transcription::testing
