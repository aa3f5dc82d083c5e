/*
 * Loads a model file into the object that sessions share. `load` opens the package, picks a thread
 * count from its variant, the processors and the environment, builds the recogniser, and only then
 * moves the package into the model. The constructor derives the pointer lists for the C interface
 * from strings the model itself owns.
 */
#include "engine/transcribe/src/engine_model.hpp"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#include "engine/transcribe/gguf/model_format.hpp"
#include "engine/transcribe/src/log_sink.hpp"

namespace parlavo::transcribe_engine {

namespace {

// The strong tier's model: about twice the light one's work per audio
// second, which a second thread brings back within the light one's time.
constexpr std::string_view kStrongVariant = "tier-strong";

}  // namespace

unsigned available_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
  // hardware_concurrency may return 0 when it cannot tell, hence the floor of one.
  return std::max(1U, std::thread::hardware_concurrency());
}

int recogniser_threads(const ModelPackage& package, unsigned processors) {
  const int chosen = package.variant == kStrongVariant && processors >= 4 ? 2 : 1;
  const char* text = std::getenv("TRANSCRIBE_THREADS");
  if (text == nullptr) return chosen;
  int threads = 0;
  const char* end = text + std::strlen(text);
  auto [at, ec] = std::from_chars(text, end, threads);
  // The whole text must be a number: "8" is taken, while "8x" stops before the end and "0" or "65"
  // is out of range, so all three fall back to `chosen`.
  return (ec == std::errc{} && at == end && threads >= 1 && threads <= 64) ? threads : chosen;
}

EngineModel::EngineModel(ModelPackage package, std::shared_ptr<const Recogniser> recogniser)
    : package_(std::move(package)), recogniser_(std::move(recogniser)), features_{"segments", "words", "tokens", "stream"} {
  // The lists point into the strings of `package_` and `features_`. Neither vector may change
  // afterwards, and the model must stay where it was built.
  for (const auto& language : package_.languages) language_ptrs_.push_back(language.c_str());
  for (const auto& feature : features_) feature_ptrs_.push_back(feature.c_str());
}

Outcome<std::shared_ptr<EngineModel>> EngineModel::load(const std::filesystem::path& file) {
  const auto started = std::chrono::steady_clock::now();
  auto package = open_package(file);
  if (!package) return std::unexpected(package.error());
  const int threads = recogniser_threads(*package, available_processors());
  auto recogniser = Recogniser::create(*package, threads);
  if (!recogniser) return std::unexpected(recogniser.error());
  // The runtime holds its own copy of the graphs now.
  std::string().swap(package->encoder_graph);
  // Swapping with an empty string gives the memory back; clear() may keep the capacity.
  std::string().swap(package->decoder_graph);
  // The constructor is private, so make_shared cannot reach it.
  std::shared_ptr<EngineModel> model(new EngineModel(std::move(*package), std::move(*recogniser)));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  log_message(TRANSCRIBE_LOG_INFO, "loaded model '" + model->package_.name + "' (" + model->package_.variant + ", " +
                                       std::string(gguf::model_format::kArchitecture) + ", " + std::to_string(threads) +
                                       " thread(s)) from " + file.string() + " in " + std::to_string(took.count()) + "ms");
  return model;
}

const char* EngineModel::architecture() const { return gguf::model_format::kArchitecture.data(); }

}  // namespace parlavo::transcribe_engine
