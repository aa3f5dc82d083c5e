#pragma once
// The display's monitors and the pointer, in physical pixels.

#include <optional>
#include <string>
#include <vector>

#include "framework/core/types.hpp"

namespace parlavo::fw {

struct MonitorInfo {
  std::string name;
  RectPx rect;
  RectPx work_area;
  double scale = 1;
  bool primary = false;
};

// Main thread; empty without a display.
std::vector<MonitorInfo> list_monitors();
// The primary monitor, or the first one when the display names none.
std::optional<MonitorInfo> primary_monitor();
// The first monitor whose half-open rectangle holds `point`.
std::optional<MonitorInfo> monitor_at(PointPx point);
// Nothing on Wayland, where a client is not told where the pointer is.
std::optional<PointPx> cursor_position();

}  // namespace parlavo::fw
