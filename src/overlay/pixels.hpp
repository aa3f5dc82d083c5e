#pragma once
// Pixel arithmetic shared by the overlay and the notice card: rounding half
// away from zero, saturating at the limits of a signed 32-bit integer (NaN
// becomes 0).

#include <cstdint>

namespace parlavo::overlay {

std::int32_t round_px(double value);

}  // namespace parlavo::overlay
