#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/transcribe/src/failure.hpp"
#include "engine/transcribe/src/model_package.hpp"
#include "engine/transcribe/src/recogniser.hpp"

namespace parlavo::transcribe_engine {

// Audio longer than this is refused in one run: 30 minutes at 16 kHz.
inline constexpr std::uint64_t kMaxRunSamples = 30ULL * 60 * 16000;

// Threads of the recogniser's operators: $TRANSCRIBE_THREADS when it is a
// number from 1 to 64; else two for the strong tier's model where the
// process may run on at least four processor threads (`processors`), one
// otherwise.
int recogniser_threads(const ModelPackage& package, unsigned processors);
// The processor threads this process may run on.
unsigned available_processors();

// A loaded model: what its file declares and the recogniser made from its
// graphs, once, shared by every session on the model.
class EngineModel {
 public:
  static Outcome<std::shared_ptr<EngineModel>> load(const std::filesystem::path& file);

  // The model file's description; the graph bytes are gone once the
  // recogniser is made.
  const ModelPackage& package() const { return package_; }
  const Vocabulary& vocabulary() const { return package_.vocabulary; }
  std::shared_ptr<const Recogniser> recogniser() const { return recogniser_; }
  const char* architecture() const;
  const char* backend() const { return "cpu"; }

  // Lists for the capability record, valid while the model lives.
  const std::vector<const char*>& language_list() const { return language_ptrs_; }
  const std::vector<const char*>& feature_list() const { return feature_ptrs_; }

 private:
  EngineModel(ModelPackage package, std::shared_ptr<const Recogniser> recogniser);

  ModelPackage package_;
  std::shared_ptr<const Recogniser> recogniser_;
  std::vector<std::string> features_;
  std::vector<const char*> language_ptrs_;
  std::vector<const char*> feature_ptrs_;
};

}  // namespace parlavo::transcribe_engine
