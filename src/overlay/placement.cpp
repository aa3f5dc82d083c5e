/*
 * Finds the monitor to use and computes the recording overlay's rectangle on it. cursor_monitor
 * joins the two lookups, first by pointer and then by primary flag, and its result feeds
 * recording_overlay_bounds. Apart from its calls to the desktop, the code is pure arithmetic.
 */
#include "overlay/placement.hpp"

#include <algorithm>

#include "overlay/pixels.hpp"

namespace parlavo::overlay {

namespace {

bool holds(const fw::RectPx& r, fw::PointPx p) {
  const auto px = static_cast<std::int64_t>(p.x), py = static_cast<std::int64_t>(p.y);
  // The right and bottom edges are excluded: a monitor at 0 with width 1920 holds 1919 but not
  // 1920, which belongs to a neighbour starting there. The 64-bit sums keep far edges from
  // overflowing.
  return px >= r.x && py >= r.y && px < std::int64_t{r.x} + r.width && py < std::int64_t{r.y} + r.height;
}

}  // namespace

std::optional<Monitor> monitor_at(std::span<const Monitor> monitors, fw::PointPx point) {
  for (const auto& m : monitors)
    if (holds(m.rect, point)) return m;
  return std::nullopt;
}

std::optional<Monitor> primary_of(std::span<const Monitor> monitors) {
  if (monitors.empty()) return std::nullopt;
  for (const auto& m : monitors)
    if (m.primary) return m;
  return monitors.front();
}

std::optional<Monitor> cursor_monitor(Desktop& desktop) {
  const auto pointer = desktop.pointer_position("overlay cursor position", kPointerLockLimit);
  const auto monitors = desktop.monitors();
  if (pointer) {
    if (auto under = monitor_at(monitors, *pointer)) return under;
  }
  return primary_of(monitors);
}

fw::RectPx recording_overlay_bounds(const Monitor& monitor, settings::OverlayPosition position) {
  const double s = monitor.scale;
  const auto& r = monitor.rect;
  const std::int32_t h = std::max(round_px(kOverlayHeight * s), 1);
  const std::int32_t w = std::max(round_px(kOverlayWidth * s), 1);
  // On a 1920x1080 monitor at the origin with scale 1, x is (1920 - 344) / 2 = 788 and the bottom
  // position is 1080 - 52 - 28 = 1000.
  const std::int32_t x = round_px(r.x + (static_cast<double>(r.width) - w) * 0.5);
  const std::int32_t y = position == settings::OverlayPosition::Top
                             ? r.y
                             : round_px(static_cast<double>(r.y) + r.height - h - kOverlayBottomGap * s);
  return fw::RectPx{x, y, w, h};
}

}  // namespace parlavo::overlay
