#pragma once
// Where the overlay and the notice card go: pure arithmetic over the monitors
// and the pointer, in physical pixels.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

#include "framework/core/types.hpp"
#include "overlay/desktop.hpp"
#include "settings/enums.hpp"

namespace parlavo::overlay {

inline constexpr double kOverlayWidth = 344;   // logical points
inline constexpr double kOverlayHeight = 52;
inline constexpr double kOverlayBottomGap = 28;
inline constexpr std::chrono::milliseconds kPointerLockLimit{250};

// The first monitor whose half-open rectangle holds `point`.
std::optional<Monitor> monitor_at(std::span<const Monitor> monitors, fw::PointPx point);
// The monitor flagged primary, else the first; none without monitors.
std::optional<Monitor> primary_of(std::span<const Monitor> monitors);

// The monitor under the pointer; the primary monitor when the pointer
// cannot be read (lock busy for 250 ms, no input state) or lies on none.
std::optional<Monitor> cursor_monitor(Desktop& desktop);

// The overlay pill centred at the top edge (flush) or the bottom edge (28
// points above the monitor's bottom, over any panel) of `monitor`.
fw::RectPx recording_overlay_bounds(const Monitor& monitor, settings::OverlayPosition position);

}  // namespace parlavo::overlay
