#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/transcribe/src/decoder.hpp"
#include "engine/transcribe/src/failure.hpp"
#include "engine/transcribe/src/model_package.hpp"

namespace parlavo::transcribe_engine {

// Audio longer than this is refused in one run: 30 minutes at 16 kHz.
inline constexpr std::uint64_t kMaxRunSamples = 30ULL * 60 * 16000;

// A loaded model: its package and a pool of decoders set up from it.
// Sessions borrow a decoder for their lifetime and give it back.
class EngineModel {
 public:
  static Outcome<std::shared_ptr<EngineModel>> load(const std::filesystem::path& file,
                                                    const std::filesystem::path& cache_root);

  const ModelPackage& package() const { return package_; }
  const char* architecture() const;
  const char* backend() const { return "cpu"; }

  Outcome<std::unique_ptr<Decoder>> take_decoder();
  void give_back(std::unique_ptr<Decoder> decoder);

  // Lists for the capability record, valid while the model lives.
  const std::vector<const char*>& language_list() const { return language_ptrs_; }
  const std::vector<const char*>& feature_list() const { return feature_ptrs_; }

 private:
  explicit EngineModel(ModelPackage package);

  ModelPackage package_;
  std::vector<std::string> features_;
  std::vector<const char*> language_ptrs_;
  std::vector<const char*> feature_ptrs_;
  std::mutex pool_mutex_;
  std::vector<std::unique_ptr<Decoder>> idle_;
};

}  // namespace parlavo::transcribe_engine
