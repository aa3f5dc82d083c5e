#include "platform/wayland/wayland_window_system.hpp"

#include "delivery/paste_target.hpp"

namespace parlavo::platform::wayland {

void WaylandWindowSystem::set_focused(std::optional<FocusedApplication> focused) {
  std::lock_guard lock(mutex_);
  focused_ = std::move(focused);
}

std::optional<delivery::WindowId> WaylandWindowSystem::foreground_window() {
  std::lock_guard lock(mutex_);
  if (!focused_) return std::nullopt;
  return focused_->window;
}

std::optional<pid_t> WaylandWindowSystem::window_pid(delivery::WindowId window) {
  std::lock_guard lock(mutex_);
  if (!focused_ || focused_->window != window) return std::nullopt;
  return focused_->pid;
}

std::optional<std::string> WaylandWindowSystem::process_image_path(pid_t pid) {
  return delivery::read_process_image_path(pid);
}

std::vector<std::string> WaylandWindowSystem::window_class(delivery::WindowId window) {
  std::lock_guard lock(mutex_);
  if (!focused_ || focused_->window != window) return {};
  return focused_->classes;
}

bool WaylandWindowSystem::is_window(delivery::WindowId window) {
  std::lock_guard lock(mutex_);
  return focused_ && focused_->window == window;
}

Status WaylandWindowSystem::send_escape() {
  if (!escape_) return fail("no simulated keyboard on this desktop");
  return escape_();
}

}  // namespace parlavo::platform::wayland
