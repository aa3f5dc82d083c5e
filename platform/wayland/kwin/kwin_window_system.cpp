/*
 * Answers the delivery's questions about windows from what KwinActiveWindow last heard from KWin,
 * without asking KWin again. Each query fetches its own copy of the window's record, so two
 * queries in a row may see different states, and a closed window reads as unknown.
 */
#include "platform/wayland/kwin/kwin_window_system.hpp"

#include <algorithm>

#include "platform/api/processes.hpp"
#include "runtime/log.hpp"

namespace parlavo::platform::wayland {

std::optional<platform::WindowId> KwinWindowSystem::foreground_window() {
  const auto active = windows_->active();
  if (!active) return std::nullopt;
  return active->id;
}

std::optional<pid_t> KwinWindowSystem::window_pid(platform::WindowId window) {
  const auto known = windows_->window(window);
  // A pid of 0 is the record's default and means that none is known.
  if (!known || known->pid <= 0) return std::nullopt;
  return known->pid;
}

std::optional<std::string> KwinWindowSystem::process_image_path(pid_t pid) {
  return platform::read_process_image_path(pid);
}

std::vector<std::string> KwinWindowSystem::window_class(platform::WindowId window) {
  std::vector<std::string> names;
  const auto known = windows_->window(window);
  if (!known) return names;
  for (const auto* name : {&known->resource_name, &known->resource_class, &known->desktop_file_name}) {
    // Empty names and repeats are dropped while the order stays: "kate", "kate", "org.kde.kate"
    // gives two names.
    if (!name->empty() && std::ranges::find(names, *name) == names.end()) names.push_back(*name);
  }
  return names;
}

bool KwinWindowSystem::is_window(platform::WindowId window) { return windows_->window(window).has_value(); }

bool KwinWindowSystem::is_minimised(platform::WindowId window) {
  const auto known = windows_->window(window);
  return known && known->minimised;
}

void KwinWindowSystem::activate(platform::WindowId window) {
  // This method returns nothing, so the log is the only place where a failure shows.
  if (auto activated = windows_->activate(window); !activated) {
    log::get("parlavo_app_lib::kwin_windows")->warn("the window could not be activated: {}",
                                                    activated.error().message);
  }
}

Status KwinWindowSystem::send_escape() {
  // Calling an empty std::function would throw.
  if (!send_escape_) return fail("no key path to send Esc on this session");
  return send_escape_();
}

}  // namespace parlavo::platform::wayland
