#pragma once
// The two downloadable recognition tiers and the catalogue built from them.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "managers/model/model_info.hpp"

namespace parlavo::model {

enum class Tier { Light, Strong };

inline constexpr std::array<Tier, 2> kTiers = {Tier::Light, Tier::Strong};

// "tier-light" / "tier-strong": also the model id of the tier's entry.
std::string_view tier_id(Tier tier);
// The file name of the tier's model inside the models folder.
std::string_view tier_filename(Tier tier);

// The files older versions shipped as application resources under
// "resources/models/"; copied into the models folder once.
inline constexpr std::array<std::string_view, 1> RESOURCE_MODELS = {"ggml-small.bin"};

// The download address of the tier's file: "{release base}/models/{file}".
std::string tier_download_url(std::string_view release_base, Tier tier);

// The catalogue entries as they start: light first, then strong.
std::vector<ModelInfo> build_catalogue(std::string_view release_base);

}  // namespace parlavo::model
