/*
 * Reads monitors and pointer from GDK afresh on every call and turns GDK's logical coordinates
 * into physical pixels. list_monitors does the reading; primary_monitor and monitor_at search its
 * result, so without a display both return nothing. cursor_position scales in the same way, which
 * lets its result be passed to monitor_at.
 */
#include "framework/gtk/monitors.hpp"

#include <gdk/gdk.h>
#include <gdk/gdkwayland.h>

namespace parlavo::fw {

namespace {

// Origin and size both grow by the monitor's own scale: a 1280 wide monitor at x 1920 with scale 2
// becomes x 3840, width 2560.
RectPx physical(const GdkRectangle& r, int scale) {
  return RectPx{r.x * scale, r.y * scale, r.width * scale, r.height * scale};
}

bool holds(const RectPx& r, PointPx p) {
  return p.x >= r.x && p.y >= r.y && p.x < r.x + r.width && p.y < r.y + r.height;
}

}  // namespace

std::vector<MonitorInfo> list_monitors() {
  std::vector<MonitorInfo> out;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return out;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    GdkRectangle geometry, work;
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &work);
    // GDK may know no model; a std::string cannot be built from null, so the name is then empty.
    const char* model = gdk_monitor_get_model(monitor);
    out.push_back(MonitorInfo{model ? model : "", physical(geometry, scale), physical(work, scale),
                              static_cast<double>(scale), gdk_monitor_is_primary(monitor) != FALSE});
  }
  return out;
}

std::optional<MonitorInfo> primary_monitor() {
  auto all = list_monitors();
  if (all.empty()) return std::nullopt;
  for (auto& m : all)
    if (m.primary) return m;
  return all.front();
}

std::optional<MonitorInfo> monitor_at(PointPx point) {
  for (auto& m : list_monitors())
    if (holds(m.rect, point)) return m;
  return std::nullopt;
}

std::optional<PointPx> cursor_position() {
  GdkDisplay* display = gdk_display_get_default();
  // A Wayland client knows the pointer only over its own surfaces.
  if (!display || GDK_IS_WAYLAND_DISPLAY(display)) return std::nullopt;
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  if (!pointer) return std::nullopt;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
  // The scale is that of the monitor under the pointer, as for its rectangle: x 2000 at scale 2
  // gives 4000.
  const int scale = monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
  return PointPx{x * scale, y * scale};
}

}  // namespace parlavo::fw
