#pragma once
// Windows as the core describes them to the host, and the events hosts report.

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "framework/core/types.hpp"

namespace parlavo::fw {

struct WindowOptions {
  std::string label, page, title;
  SizeLogical inner_size;
  std::optional<SizeLogical> min_inner_size;
  bool visible = false, decorations = true, transparent = false, always_on_top = false;
  bool resizable = true, focusable = true, skip_taskbar = false;
};

// A window that floats above the others without ever taking the focus, so
// that showing it leaves the keys with the application the user works in:
// hidden until shown, no frame, a see-through background, a fixed size, no
// taskbar entry.
inline WindowOptions floating_overlay_options(std::string label, std::string page, std::string title,
                                              SizeLogical inner_size) {
  WindowOptions options;
  options.label = std::move(label);
  options.page = std::move(page);
  options.title = std::move(title);
  options.inner_size = inner_size;
  options.visible = false;
  options.decorations = false;
  options.transparent = true;
  options.always_on_top = true;
  options.resizable = false;
  options.focusable = false;
  options.skip_taskbar = true;
  return options;
}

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
