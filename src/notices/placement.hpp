#pragma once
// Where the notice card goes: the bottom-right corner of the work area of
// the monitor under the pointer, lifted clear of the recording overlay when
// the area is too narrow for both.

#include <cstdint>
#include <span>

#include "framework/core/types.hpp"
#include "overlay/desktop.hpp"

namespace parlavo::notices {

inline constexpr double kCardWidth = 364;     // logical points
inline constexpr double kFirstCardHeight = 174;

// The work area (physical pixels) and scale the last placement used.
struct NoticeBounds {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  double scale = 1;
  bool operator==(const NoticeBounds&) const = default;
};

// The work area of the monitor holding the centre of `cursor`'s rectangle
// (the primary one when none does), with `cursor`'s scale.
NoticeBounds notice_area_of(const overlay::Monitor& cursor, std::span<const overlay::Monitor> monitors);

// The window for a card `logical_height` points tall.
fw::RectPx notice_window_bounds(const NoticeBounds& area, double logical_height);

// The window's height in points for a card drawn `height` points tall: the
// card plus 24, between 25 and 174; 174 when `height` is not finite.
double fitted_window_height(double height);

}  // namespace parlavo::notices
