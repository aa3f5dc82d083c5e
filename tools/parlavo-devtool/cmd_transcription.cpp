// `transcribe-wav`: a WAV recording through the recognition manager (model
// load, whole-recording recognition and the text clean-up), as the
// dictation pipeline and the headless job use it.

#include <sndfile.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "cli_stop.hpp"
#include "commands.hpp"
#include "engine/bindings/transcribe_cpp.hpp"
#include "managers/model/model_manager.hpp"
#include "managers/model/platform.hpp"
#include "managers/transcription/transcription_manager.hpp"
#include "runtime/json.hpp"
#include "settings/settings_store.hpp"

namespace parlavo::devtool {
namespace {

namespace fs = std::filesystem;

// Runs one WAV recording through model loading, recognition and text clean-up, and prints the text
// or a JSON report. The parsed options drive run_transcribe_wav, which checks the recording first,
// then builds a settings store, the model manager, the engine library and the transcription
// manager in that order, as the later ones take the earlier ones. The two managers share one
// store, so the model and language are written there before either is created. Events go to
// standard error and the result to standard output. An unusable recording stops with code 2 and
// other failures with code 1.
struct TranscribeWavOptions {
  std::string file;
  std::string model = "tier-light";
  std::string models_dir = PARLAVO_DEVTOOL_MODELS_DIR;
  std::string data_dir;
  std::string language = "auto";
  // Stays empty unless the option is given, and is passed to load_model in that form, so device 0
  // differs from no choice.
  std::optional<std::uint64_t> device_index;
  bool json = false;
};

// A settings folder of its own for one run, so the user's settings stay
// untouched; removed at the end.
class ScratchSettings {
 public:
  ScratchSettings() {
    std::string pattern = (fs::temp_directory_path() / "parlavo-transcribe-XXXXXX").string();
    // mkdtemp replaces the six X characters in the string itself, which is why it needs a writable
    // buffer. On failure path_ stays empty.
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  // The empty check keeps a failed creation from leading to a removal, and the error_code overload
  // reports a failed removal without throwing from the destructor.
  ~ScratchSettings() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  // A copy would make two objects remove the same folder.
  ScratchSettings(const ScratchSettings&) = delete;
  ScratchSettings& operator=(const ScratchSettings&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Recognition takes 16 kHz mono recordings only.
void check_format(const fs::path& path) {
  // libsndfile expects the format field to be zero when opening a file for reading, hence the
  // zeroed struct.
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  // There is no handle after a failed open, so the library is asked for its last general error
  // with a null pointer.
  if (file == nullptr) stop(2, fmt::format("cannot read {}: {}", path.string(), sf_strerror(nullptr)));
  sf_close(file);
  // Nothing is resampled or mixed down here: a 44100 Hz stereo file stops with code 2 and its
  // actual figures in the message.
  if (info.samplerate != 16000 || info.channels != 1) {
    stop(2, fmt::format("{} is {} Hz with {} channel(s); 16000 Hz mono is needed", path.string(), info.samplerate,
                        info.channels));
  }
}

// A string_view need not end in a null character, so its length is passed as the precision.
void print_event_to_stderr(std::string_view name, const nlohmann::ordered_json& payload) {
  std::fprintf(stderr, "event %.*s %s\n", static_cast<int>(name.size()), name.data(), payload.dump().c_str());
}

void run_transcribe_wav(const TranscribeWavOptions& options) {
  check_format(options.file);
  // Declared before the store and the managers, so the folder is removed after they are destroyed.
  // It is created even when --data-dir is given, but then stays unused.
  ScratchSettings scratch;
  const fs::path data_dir = options.data_dir.empty() ? scratch.path() : fs::path(options.data_dir);
  // The second member, which the `settings` commands fill with an executor's scheduler, is left
  // empty here.
  auto settings = std::make_shared<settings::SettingsStore>(settings::SettingsStoreConfig{data_dir, {}});
  // With --data-dir this changes the selected model and language in that folder's store too.
  if (auto set = settings->update_settings([&](settings::AppSettings& s) {
        s.selected_model = options.model;
        s.selected_language = options.language;
      });
      !set) {
    stop(1, set.error().message);
  }

  model::ModelManagerConfig model_config;
  model_config.app_data_dir = data_dir;
  model_config.models_dir = fs::path(options.models_dir);
  model_config.settings = settings;
  model_config.emit = print_event_to_stderr;
  auto models = model::ModelManager::create(std::move(model_config));
  if (!models) stop(1, "Failed to initialize model manager: " + models.error().message);

  auto library = transcribe_cpp::Library::open_default();
  if (!library) stop(1, library.error().display());
  // Asked once, so the backend set-up and the manager work from the same answer.
  const bool emulated = model::running_under_arm64_emulation();
  transcription::init_transcribe_backends(**library, emulated);

  transcription::TranscriptionManagerConfig config;
  config.settings = settings;
  config.models = *models;
  config.library = *library;
  config.emit = print_event_to_stderr;
  config.under_arm64_emulation = emulated;
  auto manager = transcription::TranscriptionManager::create(std::move(config));

  // Loading comes before the clock starts, so the reported time covers recognition without the
  // model load.
  if (auto loaded = manager->load_model(options.model, options.device_index); !loaded) stop(1, loaded.error().message);
  auto samples = transcription::read_wav_samples(options.file);
  if (!samples) stop(2, samples.error().message);

  const auto start = std::chrono::steady_clock::now();
  auto output = manager->transcribe(*samples);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Read while the model is still loaded, since the unload follows directly.
  const auto backend = manager->bound_backend();
  // Comes before the result is checked, so the model is unloaded whether recognition worked or
  // not.
  manager->unload_model();
  if (!output) stop(1, output.error().message);

  if (options.json) {
    nlohmann::ordered_json out;
    out["text"] = output->text;
    // A missing language becomes JSON null, so the key is present either way.
    out["language"] = output->language ? nlohmann::ordered_json(*output->language) : nlohmann::ordered_json(nullptr);
    out["press_enter"] = output->press_enter;
    out["model"] = options.model;
    out["backend"] = backend.value_or("");
    // check_format has ensured 16000 samples per second on one channel, so 48000 samples give 3.0
    // seconds.
    out["audio_seconds"] = static_cast<double>(samples->size()) / 16000.0;
    out["recognition_seconds"] = seconds;
    std::printf("%s\n", out.dump(2).c_str());
  } else {
    std::printf("%s\n", output->text.c_str());
  }
}

}  // namespace

void register_transcription_commands(CLI::App& app) {
  auto options = std::make_shared<TranscribeWavOptions>();
  auto* command = app.add_subcommand(
      "transcribe-wav", "Recognise a 16 kHz mono WAV file on the device, with the text clean-up");
  // CLI11 checks that the file exists while parsing, before any model work begins; the format is
  // checked later in the callback.
  command->add_option("file", options->file, "WAV file")->required()->check(CLI::ExistingFile);
  command->add_option("--model", options->model, "Model id: tier-light or tier-strong")->capture_default_str();
  command->add_option("--models-dir", options->models_dir, "Folder of the model files")->capture_default_str();
  command->add_option("--data-dir", options->data_dir, "Settings folder (default: a scratch folder)");
  command->add_option("--language", options->language, "Dictation language (\"auto\" or a code)")->capture_default_str();
  command->add_option("--device-index", options->device_index, "Compute device index (see the engine's device list)");
  command->add_flag("--json", options->json, "Print the result as JSON");
  command->callback([options] { run_transcribe_wav(*options); });
}

}  // namespace parlavo::devtool
