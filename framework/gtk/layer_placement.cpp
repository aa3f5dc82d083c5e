/*
 * Treats the two axes independently: the gaps on both sides of the rectangle are measured in
 * physical pixels, the smaller one picks the edge, and only then is it scaled to logical pixels.
 */
#include "framework/gtk/layer_placement.hpp"

#include <algorithm>
#include <cstdlib>

namespace parlavo::fw {

LayerPlacement layer_placement(RectPx bounds, RectPx monitor, int scale) {
  scale = std::max(scale, 1);
  // Clamps before dividing: a rectangle reaching past its edge gets margin 0, not a negative one,
  // and 15 px at scale 2 truncates to 7.
  const auto logical = [scale](std::int64_t px) { return static_cast<int>(std::max<std::int64_t>(px, 0) / scale); };
  const std::int64_t left = std::int64_t{bounds.x} - monitor.x;
  const std::int64_t right = std::int64_t{monitor.x} + monitor.width - (std::int64_t{bounds.x} + bounds.width);
  const std::int64_t top = std::int64_t{bounds.y} - monitor.y;
  const std::int64_t bottom = std::int64_t{monitor.y} + monitor.height - (std::int64_t{bounds.y} + bounds.height);
  LayerPlacement out;
  out.width = std::max(logical(bounds.width), 1);
  out.height = std::max(logical(bounds.height), 1);
  // Rounding the centre leaves the two gaps a pixel apart at most.
  if (std::llabs(left - right) > 1) {
    (left < right ? out.left : out.right) = true;
    (left < right ? out.margin_left : out.margin_right) = logical(std::min(left, right));
  }
  if (std::llabs(top - bottom) > 1) {
    (top < bottom ? out.top : out.bottom) = true;
    (top < bottom ? out.margin_top : out.margin_bottom) = logical(std::min(top, bottom));
  }
  return out;
}

}  // namespace parlavo::fw
