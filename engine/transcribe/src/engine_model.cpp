#include "engine/transcribe/src/engine_model.hpp"

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "engine/transcribe/gguf/model_format.hpp"
#include "engine/transcribe/src/log_sink.hpp"

namespace parlavo::transcribe_engine {

int recogniser_threads() {
  const char* text = std::getenv("TRANSCRIBE_THREADS");
  if (text == nullptr) return 1;
  int threads = 0;
  const char* end = text + std::strlen(text);
  auto [at, ec] = std::from_chars(text, end, threads);
  return (ec == std::errc{} && at == end && threads >= 1 && threads <= 64) ? threads : 1;
}

EngineModel::EngineModel(ModelPackage package, std::shared_ptr<const Recogniser> recogniser)
    : package_(std::move(package)), recogniser_(std::move(recogniser)), features_{"segments", "words", "tokens", "stream"} {
  for (const auto& language : package_.languages) language_ptrs_.push_back(language.c_str());
  for (const auto& feature : features_) feature_ptrs_.push_back(feature.c_str());
}

Outcome<std::shared_ptr<EngineModel>> EngineModel::load(const std::filesystem::path& file) {
  const auto started = std::chrono::steady_clock::now();
  auto package = open_package(file);
  if (!package) return std::unexpected(package.error());
  const int threads = recogniser_threads();
  auto recogniser = Recogniser::create(*package, threads);
  if (!recogniser) return std::unexpected(recogniser.error());
  // The runtime holds its own copy of the graphs now.
  std::string().swap(package->encoder_graph);
  std::string().swap(package->decoder_graph);
  std::shared_ptr<EngineModel> model(new EngineModel(std::move(*package), std::move(*recogniser)));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  log_message(TRANSCRIBE_LOG_INFO, "loaded model '" + model->package_.name + "' (" + model->package_.variant + ", " +
                                       std::string(gguf::model_format::kArchitecture) + ", " + std::to_string(threads) +
                                       " thread(s)) from " + file.string() + " in " + std::to_string(took.count()) + "ms");
  return model;
}

const char* EngineModel::architecture() const { return gguf::model_format::kArchitecture.data(); }

}  // namespace parlavo::transcribe_engine
