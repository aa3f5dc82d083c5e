#pragma once
// What the overlay and the notice card need of the desktop: their windows,
// the events to the pages, the monitors and the pointer. The application
// wires it to the framework's host; tests use a recording double.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/types.hpp"
#include "framework/core/window.hpp"
#include "runtime/error.hpp"

namespace parlavo::overlay {

inline constexpr std::string_view kRecordingOverlayLabel = "recording_overlay";
inline constexpr std::string_view kNoticeOverlayLabel = "notice_overlay";

// One monitor in physical pixels.
struct Monitor {
  std::string name;
  fw::RectPx rect;
  fw::RectPx work_area;  // the full rectangle when the desktop names none
  double scale = 1;
  bool primary = false;
};

class Desktop {
 public:
  virtual ~Desktop() = default;

  // Builds a window (hidden windows stay hidden until shown).
  virtual Status create_window(const fw::WindowOptions& options) = 0;
  // Any thread. Window operations are requests the desktop carries out on
  // the event loop in order; an unknown window is an error.
  virtual bool window_exists(std::string_view label) = 0;
  virtual Status show_window(std::string_view label) = 0;
  virtual Status hide_window(std::string_view label) = 0;
  // Position and size together, without a change of the stacking order and
  // without activating the window.
  virtual Status set_window_bounds(std::string_view label, fw::RectPx bounds) = 0;
  // Keeps the window above the others and shows it without taking focus.
  virtual Status raise_window_topmost(std::string_view label) = 0;

  // To every window / to the page of one window.
  virtual Status emit(std::string_view event, fw::RawJson payload) = 0;
  virtual Status emit_to(std::string_view label, std::string_view event, fw::RawJson payload) = 0;

  // The monitors in the desktop's order; empty when none can be described.
  virtual std::vector<Monitor> monitors() = 0;
  // The pointer's position read under the input-simulation lock, taken
  // under `holder` within `limit`; none when the lock is busy that long or
  // the position cannot be read.
  virtual std::optional<fw::PointPx> pointer_position(std::string_view holder, std::chrono::milliseconds limit) = 0;

  // The pointer read where this desktop reads it, `under` run there around
  // the read alone (its argument reads the position), waiting at most
  // `limit` for that place: what orders the read with other work is taken
  // and let go on the thread that reads, and nobody holds it while waiting
  // for that thread. Here: on the calling thread.
  using PointerRead = std::function<std::optional<fw::PointPx>()>;
  using PointerReadUnder = std::function<std::optional<fw::PointPx>(const PointerRead& read)>;
  virtual std::optional<fw::PointPx> pointer_position_under(const PointerReadUnder& under,
                                                            std::chrono::milliseconds limit) {
    return under([&] { return pointer_position({}, limit); });
  }
};

}  // namespace parlavo::overlay
