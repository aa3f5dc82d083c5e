#pragma once
// Where a layer surface goes. A Wayland client cannot place a window at a
// point of the desktop: it anchors a layer surface to edges of an output and
// keeps margins from them. A rectangle placed on a monitor keeps its edge
// and its centring on whichever output the compositor shows it: centred
// rectangles anchor to no side of that axis (the compositor centres them),
// others to the nearer edge, with the gap to it as the margin.

#include <cstdint>

#include "framework/core/types.hpp"

namespace parlavo::fw {

// Anchors and margins in the surface's logical pixels.
struct LayerPlacement {
  bool top = false, bottom = false, left = false, right = false;
  int margin_top = 0, margin_bottom = 0, margin_left = 0, margin_right = 0;
  int width = 1, height = 1;
  bool operator==(const LayerPlacement&) const = default;
};

// `bounds` as placed on `monitor`, both in physical pixels, at `scale`
// physical pixels per logical one.
LayerPlacement layer_placement(RectPx bounds, RectPx monitor, int scale);

}  // namespace parlavo::fw
