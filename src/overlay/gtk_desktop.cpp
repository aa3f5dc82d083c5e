/*
 * Carries out the desktop calls that must run on the GTK event loop. Each one posts a job through
 * main_thread().call and waits a limited time for the answer. A wait that fails becomes an error,
 * an empty list or no position, depending on the method.
 */
#include "overlay/gtk_desktop.hpp"

#include "framework/gtk/monitors.hpp"

namespace parlavo::overlay {

namespace {

constexpr std::chrono::milliseconds kDisplayQueryLimit{1000};

}  // namespace

Status GtkDesktop::create_window(const fw::WindowOptions& options) {
  // The options are captured by copy, because the job can still run after the wait has given up;
  // an error here therefore does not prove that no window appears.
  auto created = app_.main_thread().call([this, options] { return host_.create_window(options); }, kDisplayQueryLimit);
  // The outer result tells whether the job answered in time, the inner one what the host made of
  // the request.
  if (!created) return std::unexpected(created.error());
  return *created;
}

std::vector<Monitor> GtkDesktop::monitors() {
  auto listed = app_.main_thread().call([] { return fw::list_monitors(); }, kDisplayQueryLimit);
  std::vector<Monitor> out;
  if (!listed) return out;
  for (auto& m : *listed) out.push_back(Monitor{std::move(m.name), m.rect, m.work_area, m.scale, m.primary});
  return out;
}

std::optional<fw::PointPx> GtkDesktop::pointer_position(std::string_view, std::chrono::milliseconds limit) {
  auto read = app_.main_thread().call([] { return fw::cursor_position(); }, limit);
  // A failed wait and a position that could not be read both come out as none.
  return read ? *read : std::nullopt;
}

std::optional<fw::PointPx> GtkDesktop::pointer_position_under(const PointerReadUnder& under,
                                                              std::chrono::milliseconds limit) {
  // The job may run after the wait gave up: it keeps its own copy.
  auto read = app_.main_thread().call([under] { return under([] { return fw::cursor_position(); }); }, limit);
  return read ? *read : std::nullopt;
}

}  // namespace parlavo::overlay
