/*
 * Turns a monitor into the physical-pixel rectangle of the card window. The area and scale from
 * notice_area_of are the input of notice_window_bounds, while fitted_window_height supplies
 * heights in logical points. Nothing here keeps state; sums run in 64 bits and are clamped to 32
 * on the way out.
 */
#include "notices/placement.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "overlay/pixels.hpp"
#include "overlay/placement.hpp"

namespace parlavo::notices {

namespace {

using overlay::round_px;

std::int32_t saturate(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

constexpr double kMargin = 16, kGap = 24, kOverlayLift = 80;

}  // namespace

NoticeBounds notice_area_of(const overlay::Monitor& cursor, std::span<const overlay::Monitor> monitors) {
  // Widened before adding, since x plus half the width can pass the 32-bit range on extreme
  // coordinates.
  const fw::PointPx centre{saturate(std::int64_t{cursor.rect.x} + cursor.rect.width / 2),
                           saturate(std::int64_t{cursor.rect.y} + cursor.rect.height / 2)};
  auto holder = overlay::monitor_at(monitors, centre);
  if (!holder) holder = overlay::primary_of(monitors);
  const overlay::Monitor& source = holder ? *holder : cursor;
  // A monitor without a readable work area stands in with its full rectangle.
  const auto& r = source.work_area.width > 0 && source.work_area.height > 0 ? source.work_area : source.rect;
  return NoticeBounds{r.x, r.y, saturate(std::int64_t{r.x} + r.width), saturate(std::int64_t{r.y} + r.height),
                      cursor.scale};
}

fw::RectPx notice_window_bounds(const NoticeBounds& area, double logical_height) {
  const double s = area.scale;
  const std::int64_t w = std::max(round_px(kCardWidth * s), 1);
  const std::int64_t h = std::max(round_px(logical_height * s), 1);
  const std::int64_t margin = round_px(kMargin * s);
  const std::int64_t gap = round_px(kGap * s);
  const std::int64_t overlay_width = round_px(overlay::kOverlayWidth * s);
  const std::int64_t left = area.left, top = area.top, right = area.right, bottom = area.bottom;
  // In an area narrower than card and margin the left edge wins, so the card runs over on the
  // right instead.
  const std::int64_t x = std::max(right - margin - w, left);
  // At scale 1 and 1920 wide, x is 1540 and the overlay column ends at 960 + 24 + 172 = 1156, so
  // the card sits 16 above the bottom. At 1000 wide, x is 620 against 696, so a card 174 tall
  // starts 174 + 24 + 80 = 278 above the bottom.
  const std::int64_t overlay_column_end = left + (right - left) / 2 + gap + overlay_width / 2;
  const std::int64_t bottom_offset = x < overlay_column_end ? h + gap + round_px(kOverlayLift * s) : margin + h;
  const std::int64_t y = std::max(bottom - bottom_offset, top);
  return fw::RectPx{saturate(x), saturate(y), saturate(w), saturate(h)};
}

double fitted_window_height(double height) {
  if (!std::isfinite(height)) return kFirstCardHeight;
  // A height of 100.2 gives 101 + 24 = 125, 0 gives 25 and 400 gives 174.
  return std::min(std::max(std::ceil(height), 1.0), 150.0) + 24;
}

}  // namespace parlavo::notices
