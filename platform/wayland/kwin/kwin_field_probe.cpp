#include "platform/wayland/kwin/kwin_field_probe.hpp"

#include <atspi/atspi.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "platform/atspi/actor.hpp"
#include "platform/atspi/calls.hpp"
#include "platform/atspi/element.hpp"
#include "platform/atspi/focus_tracker.hpp"
#include "runtime/log.hpp"

namespace parlavo::platform::wayland {
namespace {

using atspi::AccessibleRef;
using atspi::child_at;
using atspi::child_count;
using atspi::FocusTracker;
using atspi::has_state;
using atspi::ProbeDeadline;
using atspi::share;
using atspi::states_of;

auto logger() { return log::get(kFieldSearchLogTarget); }

bool has_text(AtspiAccessible* node) {
  AtspiText* text = atspi_accessible_get_text_iface(node);
  if (text == nullptr) return false;
  g_object_unref(text);
  return true;
}

struct Search {
  AccessibleRef focused;                 // the focused editable text element
  std::vector<AccessibleRef> editables;  // the showing editable text elements
};

// Depth first through the showing part of a window, each child's states read
// once. Qt says FOCUSED of the containers and buttons around the focus too,
// so only an editable text element counts as the focused field, and a
// focused container is looked into like any other. A focused field need not
// say it is showing (a GTK 4 entry does not): it is taken when visible.
void walk(AtspiAccessible* node, ProbeDeadline& deadline, Search& search) {
  const int count = child_count(node).value_or(0);
  for (int i = 0; i < count && !search.focused && deadline.bound_next_call(); ++i) {
    auto child = child_at(node, i);
    if (!child) continue;
    auto states = states_of(child.get());
    if (!states) continue;
    const auto is = [&](AtspiStateType state) { return atspi_state_set_contains(states.get(), state) != FALSE; };
    const bool showing = is(ATSPI_STATE_SHOWING);
    if (is(ATSPI_STATE_EDITABLE) && (showing || is(ATSPI_STATE_VISIBLE)) && has_text(child.get())) {
      if (is(ATSPI_STATE_FOCUSED)) {
        search.focused = std::move(child);
        return;
      }
      if (showing) search.editables.push_back(share(child.get()));
    }
    if (showing) walk(child.get(), deadline, search);
  }
}

// The field in the windows of the application of process `pid`: its focused
// editable element in its active (else each showing) window, followed from
// then on as if the bus had named it; else its one editable element.
AccessibleRef search_field(FocusTracker& tracker, pid_t pid, ProbeDeadline& deadline) {
  AccessibleRef desktop(atspi_get_desktop(0));
  if (!desktop) return nullptr;
  const int apps = child_count(desktop.get()).value_or(0);
  for (int a = 0; a < apps && deadline.bound_next_call(); ++a) {
    auto app = child_at(desktop.get(), a);
    if (!app || tracker.pid_of(app.get()).value_or(0) != pid) continue;
    std::vector<AccessibleRef> windows;
    atspi::forget_children(app.get());
    const int count = child_count(app.get()).value_or(0);
    for (int w = 0; w < count && deadline.bound_next_call(); ++w) {
      if (auto window = child_at(app.get(), w)) windows.push_back(std::move(window));
    }
    const auto active = std::ranges::find_if(
        windows, [](const AccessibleRef& w) { return has_state(w.get(), ATSPI_STATE_ACTIVE); });
    Search search;
    for (auto& window : windows) {
      if (active != windows.end() && &window != &*active) continue;
      if (!has_state(window.get(), ATSPI_STATE_SHOWING)) continue;
      walk(window.get(), deadline, search);
      if (search.focused) {
        tracker.found(search.focused.get(), window.get());
        return std::move(search.focused);
      }
    }
    if (search.editables.size() == 1) return std::move(search.editables.front());
    if (search.editables.size() > 1) {
      logger()->debug("Focused field unknown: no element shows the focus among {} editable ones",
                      search.editables.size());
    }
    return nullptr;
  }
  return nullptr;
}

}  // namespace

FoundField KwinFieldFinder::find_focused_field(const FieldSearch& search) {
  const auto front = windows_->active();
  if (!front || front->pid <= 0) {
    logger()->debug("Focused field unknown: KWin has reported no program in front");
    return {};
  }
  if (search.excluded && search.excluded(front->pid)) {
    logger()->debug("Field skipped: this application is on the exclusion list");
    return {.refused = true};
  }
  struct Probe {
    AtspiAccessible* element = nullptr;
    bool refused = false;
  };
  const Probe found = actor_->call([&]() -> Probe {
    // The element the bus's focus events last named in that program, when
    // it still holds the focus: one or two calls. The search only when
    // nothing is known; what it finds is followed from then on.
    const auto started = std::chrono::steady_clock::now();
    ProbeDeadline deadline(search.budget);
    auto& tracker = actor_->focus();
    auto element = tracker.current_in(front->pid, deadline);
    if (!element) element = search_field(tracker, front->pid, deadline);
    if (!element && !deadline.bound_next_call()) {
      logger()->debug("Focused field unknown: the search gave up after {} ms",
                      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
                          .count());
    }
    if (element && atspi::is_password_field(element.get())) {
      logger()->debug("Field skipped: the focused element is a password field");
      return {.refused = true};
    }
    return {element.release()};
  });
  if (!found.element) return {.refused = found.refused};
  return {std::make_unique<atspi::AtspiElement>(actor_, found.element, front->pid)};
}

}  // namespace parlavo::platform::wayland
