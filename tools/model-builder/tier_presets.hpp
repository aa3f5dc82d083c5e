#pragma once

// The two model tiers: the tiny and the base English Moonshine models. The
// light tier answers several times faster; the strong tier makes fewer
// mistakes.

#include <array>
#include <string_view>

namespace parlavo::model_builder {

struct TierPreset {
  std::string_view id;    // "tier-light"
  std::string_view name;  // general.name
  std::string_view description;
  std::string_view model;  // the model's folder below the source folder
};

inline constexpr std::array<TierPreset, 2> kTierPresets{{
    {"tier-light", "Parlavo on-device recognition, light",
     "English speech recognition with the tiny Moonshine model: quick answers on any processor.", "tiny"},
    {"tier-strong", "Parlavo on-device recognition, strong",
     "English speech recognition with the base Moonshine model: fewer mistakes, more processor time.", "base"},
}};

}  // namespace parlavo::model_builder
