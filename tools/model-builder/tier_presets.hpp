#pragma once

// The two model tiers: the tiny and the base English Moonshine models. The
// light tier answers several times faster; the strong tier makes fewer
// mistakes.

#include <array>
#include <string_view>

namespace parlavo::model_builder {

// Where each model file records the figures measured for its tier, which the
// program's catalogue shows as the tier's accuracy and speed.
inline constexpr std::string_view kWordErrorRateKey = "parlavo.measured.word_error_rate";
inline constexpr std::string_view kRealTimeFactorKey = "parlavo.measured.real_time_factor";

struct TierPreset {
  std::string_view id;    // "tier-light"
  std::string_view name;  // general.name
  std::string_view description;
  std::string_view model;  // the model's folder below the source folder
  // Measured on one thread over five librivox recordings (24.7 s, 71 words)
  // by build/bin/parlavo_engine_bench; the figures of the README.
  float word_error_rate;
  float real_time_factor;
};

inline constexpr std::array<TierPreset, 2> kTierPresets{{
    {"tier-light", "Parlavo on-device recognition, light",
     "English speech recognition with the tiny Moonshine model: quick answers on any processor.", "tiny", 0.028F,
     0.042F},
    {"tier-strong", "Parlavo on-device recognition, strong",
     "English speech recognition with the base Moonshine model: fewer mistakes, more processor time.", "base", 0.014F,
     0.068F},
}};

}  // namespace parlavo::model_builder
