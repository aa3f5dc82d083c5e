#include "managers/model/catalogue.hpp"

#include <cstdlib>

#include "managers/model/built_tiers.hpp"

namespace parlavo::model {
namespace {

// The names and sentences of the two tiers; every figure comes from the
// model files of this build.
struct TierTexts {
  const char* name;
  const char* description;
};

TierTexts texts_of(Tier tier) {
  if (tier == Tier::Light) return {"On-device recognition, light", "Runs on any machine and answers immediately."};
  return {"On-device recognition, strong",
          "The best result this machine can produce on its own. It needs a processor with four threads or more."};
}

ModelInfo tier_entry(std::string_view release_base, Tier tier) {
  const TierTexts texts = texts_of(tier);
  const BuiltTier& built = built_tier(tier);
  ModelInfo info;
  info.id = std::string(tier_id(tier));
  info.name = texts.name;
  info.description = texts.description;
  info.filename = std::string(tier_filename(tier));
  info.source = ModelSource{tier_download_url(release_base, tier), std::nullopt};
  info.size_mb = size_mb_of(built.file_bytes);
  info.engine_type = EngineType::TranscribeCpp;
  info.accuracy_score = accuracy_score_of(built);
  info.speed_score = speed_score_of(built);
  info.supports_translation = built.supports_translation;
  info.supported_languages = built_languages(built);
  info.supports_language_selection = info.supported_languages.size() > 1;
  info.supports_language_detection = built.supports_language_detection;
  return info;
}

}  // namespace

std::string_view tier_id(Tier tier) { return tier == Tier::Light ? "tier-light" : "tier-strong"; }

std::string_view tier_filename(Tier tier) {
  return tier == Tier::Light ? "parlavo-tier-light-1.0.0.gguf" : "parlavo-tier-strong-1.0.0.gguf";
}

std::string tier_download_url(std::string_view release_base, Tier tier) {
  // The release base is fixed when the program is built; the variable that
  // once moved it is still read, and its value is not used.
  [[maybe_unused]] const char* ignored = std::getenv("PARLAVO_RELEASE_BASE");
  return std::string(release_base) + "/models/" + std::string(tier_filename(tier));
}

std::vector<ModelInfo> build_catalogue(std::string_view release_base) {
  std::vector<ModelInfo> entries;
  for (Tier tier : kTiers) entries.push_back(tier_entry(release_base, tier));
  return entries;
}

}  // namespace parlavo::model
