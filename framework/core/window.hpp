#pragma once
// Windows as the core describes them to the host, and the events hosts report.

#include <functional>
#include <optional>
#include <string>

#include "framework/core/types.hpp"

namespace parlavo::fw {

struct WindowOptions {
  std::string label, page, title;
  SizeLogical inner_size;
  std::optional<SizeLogical> min_inner_size;
  bool visible = false, decorations = true, transparent = false, always_on_top = false;
  bool resizable = true, focusable = true, skip_taskbar = false;
};

struct WindowGeometry {
  RectPx bounds;
  bool maximized = false;
  bool operator==(const WindowGeometry&) const = default;
};

struct WindowEvent {
  enum class Kind { CloseRequested, ThemeChanged, Moved, Resized, Focused, Destroyed };
  Kind kind = Kind::CloseRequested;
  std::string label;
  Theme theme = Theme::Light;
  std::function<void()> prevent_close;  // set for CloseRequested; main thread
};

}  // namespace parlavo::fw
