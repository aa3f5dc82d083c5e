/*
 * Backs the headless jobs with the real settings store, model manager, recognition manager and
 * engine library. The static start function builds them in dependency order and hands them over as
 * shared pointers; the methods then forward to whichever of them owns the matter, turning results
 * into the interface's types where they differ. A manager that cannot be created stops the start
 * with an error, while an engine library that cannot be opened leaves a working object with a null
 * library and no compute devices.
 */
#include "shell/headless_engine.hpp"

#include "engine/bindings/library.hpp"
#include "managers/model/model_manager.hpp"
#include "managers/transcription/recognition_run.hpp"
#include "managers/transcription/transcription_manager.hpp"
#include "runtime/log.hpp"
#include "settings/data_dir.hpp"
#include "settings/settings_store.hpp"

namespace parlavo::shell {

ManagedHeadlessEngine::ManagedHeadlessEngine(std::shared_ptr<settings::SettingsStore> settings,
                                             std::shared_ptr<const transcribe_cpp::Library> library,
                                             std::shared_ptr<model::ModelManager> models,
                                             std::shared_ptr<transcription::TranscriptionManager> recognition)
    : settings_(std::move(settings)),
      library_(std::move(library)),
      models_(std::move(models)),
      recognition_(std::move(recognition)) {}

// The destructor body runs before the members are released, so recognition shuts down while this
// object still holds the settings, library and models it was created with.
ManagedHeadlessEngine::~ManagedHeadlessEngine() {
  if (recognition_) recognition_->shutdown();
}

Result<std::unique_ptr<ManagedHeadlessEngine>> ManagedHeadlessEngine::start(
    std::shared_ptr<settings::SettingsStore> settings, std::optional<std::filesystem::path> models_dir) {
  // Nobody listens to model events without a front end.
  model::EventEmitter no_front_end = [](std::string_view, const nlohmann::ordered_json&) {};
  model::ModelManagerConfig model_config;
  model_config.app_data_dir = settings::app_data_dir();
  model_config.models_dir = std::move(models_dir);
  model_config.settings = settings;
  model_config.emit = no_front_end;
  auto models = model::ModelManager::create(std::move(model_config));
  if (!models) return fail("Failed to initialize model manager: " + models.error().message);

  // Failing to open the library is a warning, not an error: engine_library stays null, recognition
  // is created without it and the back ends are not initialised, but the model list can still be
  // asked for.
  auto library = transcribe_cpp::Library::open_default();
  std::shared_ptr<const transcribe_cpp::Library> engine_library;
  if (library) {
    engine_library = *library;
  } else {
    log::get("parlavo_app_lib")->warn("the engine library could not be opened: {}", library.error().message);
  }
  transcription::TranscriptionManagerConfig recognition_config;
  recognition_config.settings = settings;
  recognition_config.models = *models;
  recognition_config.library = engine_library;
  recognition_config.emit = no_front_end;
  auto recognition = transcription::TranscriptionManager::create(std::move(recognition_config));
  if (!recognition) return fail("Failed to initialize transcription manager");
  if (engine_library) transcription::init_transcribe_backends(*engine_library, false);
  return std::make_unique<ManagedHeadlessEngine>(settings, engine_library, *models, recognition);
}

std::vector<transcribe_cpp::Device> ManagedHeadlessEngine::list_compute_devices() {
  // An unopened library gives an empty list, which the caller cannot tell from a machine without
  // devices.
  return library_ ? library_->list_compute_devices(false) : std::vector<transcribe_cpp::Device>{};
}

std::vector<model::ModelInfo> ManagedHeadlessEngine::get_available_models() { return models_->get_available_models(); }

// Reads the store on each call, so no copy from start-up is kept here.
std::string ManagedHeadlessEngine::selected_model() { return settings_->get_settings().selected_model; }

Status ManagedHeadlessEngine::load_model(const std::string& model_id, std::optional<std::uint64_t> device_index) {
  return recognition_->load_model(model_id, device_index);
}

bool ManagedHeadlessEngine::is_model_loaded() { return recognition_->is_model_loaded(); }

Result<std::string> ManagedHeadlessEngine::transcribe(std::vector<float> samples) {
  auto output = recognition_->transcribe(samples);
  // The output type differs from a plain string, so the error is wrapped anew, and on success just
  // the text is moved out.
  if (!output) return std::unexpected(output.error());
  return std::move(output->text);
}

std::optional<std::string> ManagedHeadlessEngine::bound_backend() { return recognition_->bound_backend(); }

Result<std::vector<float>> ManagedHeadlessEngine::read_wav_samples(const std::filesystem::path& path) {
  return transcription::read_wav_samples(path);
}

void ManagedHeadlessEngine::unload_model() { recognition_->unload_model(); }

}  // namespace parlavo::shell
