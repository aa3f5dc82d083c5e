#include "engine/transcribe/src/engine_model.hpp"

#include <chrono>

#include "engine/transcribe/gguf/model_format.hpp"
#include "engine/transcribe/src/log_sink.hpp"

namespace parlavo::transcribe_engine {

EngineModel::EngineModel(ModelPackage package)
    : package_(std::move(package)), features_{"segments", "words", "tokens", "stream"} {
  for (const auto& language : package_.languages) language_ptrs_.push_back(language.c_str());
  for (const auto& feature : features_) feature_ptrs_.push_back(feature.c_str());
}

Outcome<std::shared_ptr<EngineModel>> EngineModel::load(const std::filesystem::path& file,
                                                        const std::filesystem::path& cache_root) {
  const auto started = std::chrono::steady_clock::now();
  auto package = open_package(file, cache_root);
  if (!package) return std::unexpected(package.error());
  std::shared_ptr<EngineModel> model(new EngineModel(std::move(*package)));
  // The first decoder proves the model data usable before the load succeeds.
  auto decoder = Decoder::create(model->package_);
  if (!decoder) return std::unexpected(decoder.error());
  model->give_back(std::move(*decoder));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  log_message(TRANSCRIBE_LOG_INFO, "loaded model '" + model->package_.name + "' (" + model->package_.variant + ", " +
                                       std::string(gguf::model_format::kArchitecture) + ") from " + file.string() + " in " +
                                       std::to_string(took.count()) + "ms");
  return model;
}

const char* EngineModel::architecture() const { return gguf::model_format::kArchitecture.data(); }

Outcome<std::unique_ptr<Decoder>> EngineModel::take_decoder() {
  {
    std::lock_guard lock(pool_mutex_);
    if (!idle_.empty()) {
      auto decoder = std::move(idle_.back());
      idle_.pop_back();
      return decoder;
    }
  }
  return Decoder::create(package_);
}

void EngineModel::give_back(std::unique_ptr<Decoder> decoder) {
  if (!decoder) return;
  if (decoder->in_utterance()) (void)decoder->end();
  std::lock_guard lock(pool_mutex_);
  idle_.push_back(std::move(decoder));
}

}  // namespace parlavo::transcribe_engine
