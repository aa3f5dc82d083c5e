/*
 * Answers the delivery's questions about sway windows and passes on its focus and Esc actions. Pid
 * and class lookups go through known(), which takes the focus kept from events and asks sway's
 * tree only about other windows. The existence and minimised checks go straight to the tree, so a
 * kept focus that is out of date cannot answer for them.
 */
#include "platform/sway/sway_window_system.hpp"

#include "platform/api/processes.hpp"
#include "runtime/log.hpp"

namespace parlavo::platform::sway {

std::optional<SwayWindow> SwayWindowSystem::known(platform::WindowId window) {
  // The focused one is known from the events without asking.
  if (auto focused = windows_->focused(); focused && focused->id == window) return focused;
  return windows_->window(window);
}

std::optional<platform::WindowId> SwayWindowSystem::foreground_window() {
  const auto focused = windows_->focused();
  if (!focused) return std::nullopt;
  return focused->id;
}

std::optional<pid_t> SwayWindowSystem::window_pid(platform::WindowId window) {
  const auto found = known(window);
  // window_of leaves 0 when sway gives no pid, so 0 counts as unknown.
  if (!found || found->pid <= 0) return std::nullopt;
  return found->pid;
}

std::optional<std::string> SwayWindowSystem::process_image_path(pid_t pid) {
  return platform::read_process_image_path(pid);
}

std::vector<std::string> SwayWindowSystem::window_class(platform::WindowId window) {
  const auto found = known(window);
  if (!found) return {};
  if (!found->app_id.empty()) return {found->app_id};
  std::vector<std::string> names;
  // Instance before class, without the empty ones: "xterm" and "" give just {"xterm"}.
  for (const auto* name : {&found->x11_instance, &found->x11_class}) {
    if (!name->empty()) names.push_back(*name);
  }
  return names;
}

bool SwayWindowSystem::is_window(platform::WindowId window) { return windows_->window(window).has_value(); }

bool SwayWindowSystem::is_minimised(platform::WindowId window) {
  const auto found = windows_->window(window);
  // Also true for a window behind another tab; false for one that has left the tree.
  return found && !found->visible;
}

void SwayWindowSystem::activate(platform::WindowId window) {
  if (auto focused = windows_->focus(window); !focused) {
    log::get("parlavo_app_lib::sway")->warn("the window could not be focused: {}", focused.error().message);
  }
}

Status SwayWindowSystem::send_escape() {
  // Calling an empty std::function would throw, so its absence becomes an error here.
  if (!send_escape_) return fail("no key path to send Esc on this session");
  return send_escape_();
}

}  // namespace parlavo::platform::sway
