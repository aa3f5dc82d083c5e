/*
 * Reads a program's path through the shared process helper and taps Esc through the function given
 * at construction.
 */
#include "platform/wayland/wayland_window_system.hpp"

#include "platform/api/processes.hpp"

namespace parlavo::platform::wayland {

std::optional<std::string> WaylandWindowSystem::process_image_path(pid_t pid) {
  return platform::read_process_image_path(pid);
}

Status WaylandWindowSystem::send_escape() {
  // Calling an empty `std::function` would throw, so it becomes an error.
  if (!escape_) return fail("no simulated keyboard on this desktop");
  return escape_();
}

}  // namespace parlavo::platform::wayland
