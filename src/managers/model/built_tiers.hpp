#pragma once
// What the model files of this build say about each tier, read from the
// files when the build made them: the catalogue's sizes, languages,
// capabilities and scores come from here, never from hand-kept numbers.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "managers/model/catalogue.hpp"

namespace parlavo::model {

struct BuiltTier {
  std::string_view id;
  std::uint64_t file_bytes;
  std::string_view languages;  // the codes, comma-separated
  bool supports_translation;
  bool supports_language_detection;
  float word_error_rate;   // measured, 0 to 1
  float real_time_factor;  // measured on one thread
};

const BuiltTier& built_tier(Tier tier);

// The codes of `languages`, in their order.
std::vector<std::string> built_languages(const BuiltTier& tier);

// The download size in whole MB (1,048,576 bytes), rounded as the front end
// rounds the bytes it shows.
std::uint64_t size_mb_of(std::uint64_t bytes);

// The catalogue's relative scores: 1 − word error rate and 1 − real-time
// factor, to three decimals.
float accuracy_score_of(const BuiltTier& tier);
float speed_score_of(const BuiltTier& tier);

}  // namespace parlavo::model
