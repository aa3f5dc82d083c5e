/*
 * Holds the generated facts of the two tiers and derives language lists, sizes and scores from
 * them.
 */
#include "managers/model/built_tiers.hpp"

#include <array>
#include <cmath>

namespace parlavo::model {
namespace {

constexpr std::array<BuiltTier, 2> kBuiltTiers{{
#include "built_tier_facts.inc"
}};

// built_tier picks by position, so a swapped order would give each tier the other's facts.
static_assert(kBuiltTiers[0].id == "tier-light" && kBuiltTiers[1].id == "tier-strong",
              "the model builder writes the tiers light first, then strong");

// 0.0834 gives 0.9166, rounded to 0.917.
float score_of(float measured) { return static_cast<float>(std::round((1.0 - measured) * 1000.0) / 1000.0); }

}  // namespace

const BuiltTier& built_tier(Tier tier) { return kBuiltTiers[tier == Tier::Light ? 0 : 1]; }

std::vector<std::string> built_languages(const BuiltTier& tier) {
  std::vector<std::string> codes;
  std::string_view rest = tier.languages;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    // Without a comma, substr takes the whole rest.
    codes.emplace_back(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
  }
  return codes;
}

std::uint64_t size_mb_of(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = 1048576;
  // Half a unit is added before dividing: 1572864 bytes give 2, one byte less gives 1.
  return (bytes + kMiB / 2) / kMiB;
}

float accuracy_score_of(const BuiltTier& tier) { return score_of(tier.word_error_rate); }
float speed_score_of(const BuiltTier& tier) { return score_of(tier.real_time_factor); }

}  // namespace parlavo::model
