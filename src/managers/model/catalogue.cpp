#include "managers/model/catalogue.hpp"

#include <cstdlib>

namespace parlavo::model {
namespace {

const std::vector<std::string>& light_languages() {
  static const std::vector<std::string> codes = {"bg", "hr", "cs", "da", "nl", "en", "et", "fi", "fr",
                                                 "de", "el", "hu", "it", "lv", "lt", "mt", "pl", "pt",
                                                 "ro", "ru", "sk", "sl", "es", "sv", "uk"};
  return codes;
}

const std::vector<std::string>& strong_languages() {
  static const std::vector<std::string> codes = {
      "en", "zh", "de", "es", "ru", "ko", "fr", "ja", "pt", "tr", "pl", "ca", "nl",  "ar", "sv", "it", "id",
      "hi", "fi", "vi", "he", "uk", "el", "ms", "cs", "ro", "da", "hu", "ta", "no",  "th", "ur", "hr", "bg",
      "lt", "la", "mi", "ml", "cy", "sk", "te", "fa", "lv", "bn", "sr", "az", "sl",  "kn", "et", "mk", "br",
      "eu", "is", "hy", "ne", "mn", "bs", "kk", "sq", "sw", "gl", "mr", "pa", "si",  "km", "sn", "yo", "so",
      "af", "oc", "ka", "be", "tg", "sd", "gu", "am", "yi", "lo", "uz", "fo", "ht",  "ps", "tk", "nn", "mt",
      "sa", "lb", "my", "bo", "tl", "mg", "as", "tt", "haw", "ln", "ha", "ba", "jw", "su", "yue"};
  return codes;
}

// What sets the two tiers apart.
struct TierFacts {
  const char* name;
  const char* description;
  std::uint64_t size_mb;
  float accuracy_score;
  float speed_score;
  bool supports_translation;
  const std::vector<std::string>& (*languages)();
};

const TierFacts& facts_of(Tier tier) {
  static const TierFacts light{"On-device recognition, light",
                               "Runs on any machine and answers immediately.",
                               705,
                               0.88F,
                               0.79F,
                               false,
                               &light_languages};
  static const TierFacts strong{
      "On-device recognition, strong",
      "The best result this machine can produce on its own. It needs a fast graphics card.",
      1107,
      0.89F,
      0.23F,
      true,
      &strong_languages};
  return tier == Tier::Light ? light : strong;
}

ModelInfo tier_entry(std::string_view release_base, Tier tier) {
  const TierFacts& facts = facts_of(tier);
  ModelInfo info;
  info.id = std::string(tier_id(tier));
  info.name = facts.name;
  info.description = facts.description;
  info.filename = std::string(tier_filename(tier));
  info.source = ModelSource{tier_download_url(release_base, tier), std::nullopt};
  info.size_mb = facts.size_mb;
  info.engine_type = EngineType::TranscribeCpp;
  info.accuracy_score = facts.accuracy_score;
  info.speed_score = facts.speed_score;
  info.supports_translation = facts.supports_translation;
  info.supported_languages = facts.languages();
  info.supports_language_selection = true;
  info.supports_language_detection = true;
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
