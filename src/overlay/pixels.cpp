/*
 * Rounds a pixel value to a 32-bit integer without ever converting one that does not fit.
 */
#include "overlay/pixels.hpp"

#include <cmath>
#include <limits>

namespace parlavo::overlay {

std::int32_t round_px(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);  // half away from zero
  constexpr auto lo = std::numeric_limits<std::int32_t>::min();
  constexpr auto hi = std::numeric_limits<std::int32_t>::max();
  // Compared before the cast, because converting an out-of-range double is undefined. Infinities
  // end here too.
  if (rounded <= static_cast<double>(lo)) return lo;
  if (rounded >= static_cast<double>(hi)) return hi;
  return static_cast<std::int32_t>(rounded);
}

}  // namespace parlavo::overlay
