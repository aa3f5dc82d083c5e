#pragma once
// One entry of the model catalogue, also the value the front end receives.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace parlavo::model {

// Where a model file comes from. The only kind is an address, with the
// file's expected SHA-256 when the catalogue knows it.
struct ModelSource {
  std::string url;
  std::optional<std::string> sha256;

  bool operator==(const ModelSource&) const = default;
};

// Every model runs through the engine library, which detects the
// architecture from the file.
enum class EngineType { TranscribeCpp };

struct ModelInfo {
  std::string id;
  std::string name;
  std::string description;
  std::string filename;
  ModelSource source;
  std::uint64_t size_mb = 0;
  bool is_downloaded = false;
  bool is_downloading = false;
  std::uint64_t partial_size = 0;
  EngineType engine_type = EngineType::TranscribeCpp;
  float accuracy_score = 0;
  float speed_score = 0;
  bool supports_translation = false;
  bool is_recommended = false;
  std::vector<std::string> supported_languages;
  bool supports_language_selection = false;
  bool supports_streaming = false;
  bool supports_language_detection = false;

  bool operator==(const ModelInfo&) const = default;
};

// The JSON object, keys in the order of the record.
nlohmann::ordered_json to_json(const ModelInfo& info);
// A JSON array of the entries, in the order given.
nlohmann::ordered_json to_json(const std::vector<ModelInfo>& infos);

// The debug form: the type name and every field, for log lines.
std::string debug_string(const ModelInfo& info);

// A 32-bit float as the JSON number of its shortest decimal form (0.88,
// not 0.8799999952316284).
double json_number_of(float value);

}  // namespace parlavo::model
