#pragma once

// The two model tiers built from the same acoustic model, dictionary and
// language model. They differ in how widely the decoder searches: the light
// tier prunes hard and answers several times faster, the strong tier keeps
// far more hypotheses alive and makes fewer mistakes.

#include <array>
#include <string_view>
#include <utility>
#include <vector>

namespace parlavo::model_builder {

struct TierPreset {
  std::string_view id;    // "tier-light"
  std::string_view name;  // general.name
  std::string_view description;
  std::vector<std::pair<std::string_view, std::string_view>> decoder_options;
};

inline std::array<TierPreset, 2> tier_presets() {
  return {{
      {"tier-light",
       "Parlavo on-device recognition, light",
       "US English speech recognition with a narrow search: quick answers on any processor.",
       {{"fwdflat", "no"}, {"bestpath", "no"}, {"maxhmmpf", "3000"}, {"maxwpf", "5"}}},
      {"tier-strong",
       "Parlavo on-device recognition, strong",
       "US English speech recognition with a wide search: fewer mistakes, more processor time.",
       {{"fwdflat", "no"},
        {"bestpath", "no"},
        {"beam", "1e-60"},
        {"wbeam", "1e-40"},
        {"pbeam", "1e-60"},
        {"maxhmmpf", "20000"}}},
  }};
}

}  // namespace parlavo::model_builder
