#include "platform/gnome/gnome_window_system.hpp"

#include <signal.h>
#include <unistd.h>

#include "platform/atspi/actor.hpp"
#include "platform/atspi/calls.hpp"
#include "platform/atspi/focus_tracker.hpp"
#include "platform/api/processes.hpp"
#include "runtime/log.hpp"

namespace parlavo::platform::gnome {
namespace {

using atspi::AccessibleRef;
using atspi::ProbeDeadline;

auto logger() { return log::get("parlavo_app_lib::gnome_windows"); }

bool is_active(AtspiAccessible* window) { return atspi::has_state(window, ATSPI_STATE_ACTIVE); }

// The application of the window the bus last announced active, while that
// window still says it is.
std::optional<FocusedApplication> announced_application(atspi::FocusTracker& focus,
                                                        ProbeDeadline& deadline) {
  AtspiAccessible* window = focus.announced_window();
  // The application's root is known once the bus has listed it; without it
  // the walk finds the application and its name.
  AtspiApplication* app = window ? window->parent.app : nullptr;
  if (!app || !app->root || !deadline.bound_next_call() || !is_active(window) || !deadline.bound_next_call()) {
    return std::nullopt;
  }
  const auto pid = focus.pid_of(window);
  if (!pid || *pid <= 0 || *pid == ::getpid() || !deadline.bound_next_call()) return std::nullopt;
  return FocusedApplication{atspi::name_of(app->root), *pid};
}

std::optional<FocusedApplication> walk(ProbeDeadline& deadline) {
  AccessibleRef desktop(atspi_get_desktop(0));
  if (!desktop) return std::nullopt;
  for (auto& app : atspi::children(desktop.get(), deadline)) {
    // Parlavo's own windows answer on its main thread, which may be the
    // one waiting for this search: they are never the paste's target.
    const pid_t pid = atspi::process_id_of(app.get()).value_or(0);
    if (pid <= 0 || pid == ::getpid()) continue;
    // The application's states stay cached, as the accessibility thread
    // keeps them: without its cache the library asks for states from
    // inside its own dispatch of the bus's announcements, and that call
    // waits on the dispatch around it for good. The window's states are
    // read afresh instead.
    atspi::forget_children(app.get());
    for (auto& window : atspi::children(app.get(), deadline)) {
      if (is_active(window.get())) return FocusedApplication{atspi::name_of(app.get()), pid};
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<FocusedApplication> focused_application(const std::shared_ptr<atspi::AtspiActor>& actor,
                                                      std::chrono::milliseconds budget) {
  return actor->call([&actor, budget]() -> std::optional<FocusedApplication> {
    ProbeDeadline deadline(budget);
    // The window the bus announced active costs one or two calls; the walk
    // asks every application listed before the one in front for its
    // windows and their states, which on a busy machine does not end
    // within the budget, and an application that is slow to answer uses it
    // up for the ones after it.
    if (auto announced = announced_application(actor->focus(), deadline)) return announced;
    return walk(deadline);
  });
}

std::optional<FocusedApplication> application_with_active_window(const std::shared_ptr<atspi::AtspiActor>& actor,
                                                                 std::chrono::milliseconds budget) {
  return actor->call([budget] {
    ProbeDeadline deadline(budget);
    return walk(deadline);
  });
}

std::optional<platform::WindowId> AtspiWindowSystem::foreground_window() {
  auto found = focused_application(actor_, budget_);
  std::lock_guard lock(mutex_);
  last_ = found;
  if (!found) {
    logger()->info(
        "The program in front is not known (no application on the accessibility bus shows an active window): the "
        "default paste method, no excluded program matched");
    return std::nullopt;
  }
  logger()->debug("The program in front: '{}' (pid {})", found->name, found->pid);
  return static_cast<platform::WindowId>(found->pid);
}

std::optional<pid_t> AtspiWindowSystem::window_pid(platform::WindowId window) {
  if (window == 0) return std::nullopt;
  return static_cast<pid_t>(window);
}

std::optional<std::string> AtspiWindowSystem::process_image_path(pid_t pid) {
  return platform::read_process_image_path(pid);
}

std::vector<std::string> AtspiWindowSystem::window_class(platform::WindowId window) {
  std::lock_guard lock(mutex_);
  if (!last_ || static_cast<platform::WindowId>(last_->pid) != window || last_->name.empty()) return {};
  return {last_->name};
}

bool AtspiWindowSystem::is_window(platform::WindowId window) {
  return window != 0 && ::kill(static_cast<pid_t>(window), 0) == 0;
}

Status AtspiWindowSystem::send_escape() {
  if (!send_escape_) return fail("no key path to send Esc on this session");
  return send_escape_();
}

}  // namespace parlavo::platform::gnome
