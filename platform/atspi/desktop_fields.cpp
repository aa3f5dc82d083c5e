#include "platform/atspi/desktop_fields.hpp"

#include <atspi/atspi.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <expected>
#include <functional>
#include <optional>

#include "platform/atspi/actor.hpp"
#include "platform/atspi/calls.hpp"
#include "platform/atspi/element.hpp"
#include "platform/atspi/focus_tracker.hpp"
#include "runtime/log.hpp"

namespace parlavo::platform::atspi {

namespace {

auto logger() { return log::get(kFieldSearchLogTarget); }

// Depth first through the showing part of the tree, until the deadline. A
// focused field need not say it is showing (a GTK 4 entry does not): a child
// that is not showing is still taken when it is focused, visible and
// editable; anything else that is not showing is left alone (a toolkit's
// hidden helpers may claim the focus and never answer a text call).
// `takes`, when given, passes over focused elements it refuses, as if they
// were not focused.
AccessibleRef find_focused(AtspiAccessible* node, ProbeDeadline& deadline,
                           const std::function<bool(AtspiAccessible*)>& takes = {}) {
  if (!deadline.bound_next_call()) return nullptr;
  if (has_state(node, ATSPI_STATE_FOCUSED) && (!takes || takes(node))) return share(node);
  const int count = child_count(node).value_or(0);
  for (int i = 0; i < count && deadline.bound_next_call(); ++i) {
    auto child = child_at(node, i);
    if (!child) continue;
    auto states = states_of(child.get());
    if (!states) continue;
    if (!atspi_state_set_contains(states.get(), ATSPI_STATE_SHOWING)) {
      if (atspi_state_set_contains(states.get(), ATSPI_STATE_FOCUSED) &&
          atspi_state_set_contains(states.get(), ATSPI_STATE_VISIBLE) &&
          atspi_state_set_contains(states.get(), ATSPI_STATE_EDITABLE)) {
        return child;
      }
      continue;
    }
    if (auto found = find_focused(child.get(), deadline, takes)) return found;
  }
  return nullptr;
}

// This process's own windows answer on the connection the walk asks on:
// asking them from inside a call waits for an answer that this very call
// keeps from being sent. A dictation is never delivered into them anyway.
bool is_own_application(FocusTracker& tracker, AtspiAccessible* app) { return tracker.pid_of(app) == getpid(); }

// The active window of the application that has it.
AccessibleRef active_window(FocusTracker& tracker, ProbeDeadline& deadline) {
  AccessibleRef desktop(atspi_get_desktop(0));
  if (!desktop) return nullptr;
  const int apps = child_count(desktop.get()).value_or(0);
  for (int a = 0; a < apps && deadline.bound_next_call(); ++a) {
    auto app = child_at(desktop.get(), a);
    if (!app || is_own_application(tracker, app.get())) continue;
    forget_children(app.get());
    const int windows = child_count(app.get()).value_or(0);
    for (int w = 0; w < windows && deadline.bound_next_call(); ++w) {
      auto window = child_at(app.get(), w);
      if (window && has_state(window.get(), ATSPI_STATE_ACTIVE)) return window;
    }
  }
  return nullptr;
}

// The element the bus's events name, when it still holds the focus;
// otherwise the keyboard focus is looked for in the active window of the
// application that has it, within the probe's time, and what that search
// finds is followed from then on. (Asking the application for its focused
// descendant in one call, through its Collection interface, is cheap here
// but makes the target walk its whole tree on its own main thread, however
// soon this side stops waiting.)
AccessibleRef focused_element_on(FocusTracker& tracker, std::chrono::milliseconds budget) {
  const auto started = std::chrono::steady_clock::now();
  ProbeDeadline deadline(budget);
  if (auto known = tracker.current(deadline)) return known;
  auto window = active_window(tracker, deadline);
  AccessibleRef found;
  if (window) found = find_focused(window.get(), deadline);
  if (found) {
    tracker.found(found.get(), window.get());
  } else if (!deadline.bound_next_call()) {
    logger()->debug("Focused field unknown: the search gave up after {} ms",
                    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
                        .count());
  }
  return found;
}

// Whether a focused element may stand for the keyboard focus: not an item
// of a list, table, tree or tab bar, which Qt's item views say is focused
// while the keyboard is elsewhere.
bool stands_for_focus(AtspiAccessible* element) {
  switch (role_of(element)) {
    case ATSPI_ROLE_TABLE_CELL:
    case ATSPI_ROLE_LIST_ITEM:
    case ATSPI_ROLE_TREE_ITEM:
    case ATSPI_ROLE_PAGE_TAB:
      return false;
    default:
      return true;
  }
}

// Why a terminal check could not tell, for its debug line.
struct Unknown {
  const char* why;
};

// The program's application on the bus: null when it has none; unknown when
// the search ran out of time, or the bus or one of its applications did not
// answer (that one may be the program's).
std::expected<AccessibleRef, Unknown> application_of(FocusTracker& tracker, pid_t pid, ProbeDeadline& deadline) {
  AccessibleRef desktop(atspi_get_desktop(0));
  if (!desktop) return std::unexpected(Unknown{"the accessibility bus has no desktop"});
  const auto apps = child_count(desktop.get());
  if (!apps) return std::unexpected(Unknown{"the accessibility bus did not list its applications"});
  bool unanswered = false;
  for (int a = 0; a < *apps; ++a) {
    if (!deadline.bound_next_call()) return std::unexpected(Unknown{"its time ran out"});
    auto app = child_at(desktop.get(), a);
    const auto app_pid = app ? tracker.pid_of(app.get()) : std::nullopt;
    if (!app_pid) {
      unanswered = true;
      continue;
    }
    if (*app_pid == pid) return app;
  }
  if (unanswered) return std::unexpected(Unknown{"an application on the bus did not answer"});
  return AccessibleRef();
}

// The application's focused element, editable or not (a terminal need not
// say it is editable): the one the bus's events named, else the one in its
// active window. Null when the whole active window holds no focused element
// (cool-retro-term's window shows no children at all): nothing there takes
// text. Unknown when the search could not end, or no window is active.
std::expected<AccessibleRef, Unknown> focused_element_in(FocusTracker& tracker, AtspiAccessible* app,
                                                         ProbeDeadline& deadline) {
  const std::string_view bus = bus_name_of(app);
  const auto in_app = [&](AccessibleRef element) {
    return element && bus_name_of(element.get()) == bus ? std::move(element) : nullptr;
  };
  // A terminal or editable text that holds the focus goes first: Qt's item
  // views say FOCUSED of their current item while the keyboard is elsewhere
  // (Kate's document list does), so such an item is looked past.
  auto known = in_app(tracker.current(deadline, false));
  if (known && (role_of(known.get()) == ATSPI_ROLE_TERMINAL || has_state(known.get(), ATSPI_STATE_EDITABLE))) {
    return known;
  }
  if (auto field = in_app(tracker.current(deadline))) return field;
  if (known && stands_for_focus(known.get())) return known;
  forget_children(app);
  const auto windows = child_count(app);
  if (!windows) return std::unexpected(Unknown{"the application did not list its windows"});
  for (int w = 0; w < *windows && deadline.bound_next_call(); ++w) {
    auto window = child_at(app, w);
    if (!window || !has_state(window.get(), ATSPI_STATE_ACTIVE)) continue;
    auto found = find_focused(window.get(), deadline, stands_for_focus);
    if (found) return found;
    if (!deadline.bound_next_call()) break;
    return AccessibleRef();
  }
  if (!deadline.bound_next_call()) return std::unexpected(Unknown{"its time ran out"});
  return std::unexpected(Unknown{"none of its windows is active"});
}

// Qt says FOCUSED of the containers around the focus as well: the focus is
// the innermost element that says so, unless a terminal or editable text
// says so on the way. Unknown when the search ran out before it could tell.
std::expected<AccessibleRef, Unknown> innermost_focused(AccessibleRef element, ProbeDeadline& deadline) {
  while (role_of(element.get()) != ATSPI_ROLE_TERMINAL && !has_state(element.get(), ATSPI_STATE_EDITABLE)) {
    AccessibleRef inner;
    const int count = child_count(element.get()).value_or(0);
    for (int i = 0; i < count && !inner && deadline.bound_next_call(); ++i) {
      if (auto child = child_at(element.get(), i)) inner = find_focused(child.get(), deadline, stands_for_focus);
    }
    if (!deadline.bound_next_call()) return std::unexpected(Unknown{"its time ran out"});
    if (!inner) break;
    element = std::move(inner);
  }
  return element;
}

// What the focused element is, by its role and states.
std::expected<platform::FocusedRole, Unknown> role_of_focused(AtspiAccessible* element) {
  const AtspiRole role = role_of(element);
  if (role == ATSPI_ROLE_INVALID) return std::unexpected(Unknown{"the focused element did not say its role"});
  if (role == ATSPI_ROLE_TERMINAL) return platform::FocusedRole::Terminal;
  auto states = states_of(element);
  if (!states) return std::unexpected(Unknown{"the focused element did not say its states"});
  return atspi_state_set_contains(states.get(), ATSPI_STATE_EDITABLE) ? platform::FocusedRole::EditableText
                                                                       : platform::FocusedRole::NotEditable;
}

}  // namespace

FoundField DesktopFields::find_focused_field(const FieldSearch& search) {
  struct Probe {
    AtspiAccessible* element = nullptr;
    pid_t pid = 0;
    bool refused = false;
  };
  const Probe found = actor_->call([&]() -> Probe {
    auto& tracker = actor_->focus();
    auto element = focused_element_on(tracker, search.budget);
    if (!element) return {};
    const pid_t pid = tracker.pid_of(element.get()).value_or(0);
    if (search.excluded && search.excluded(std::max<pid_t>(pid, 0))) {
      logger()->debug("Field skipped: this application is on the exclusion list");
      return {.refused = true};
    }
    if (is_password_field(element.get())) {
      logger()->debug("Field skipped: the focused element is a password field");
      return {.refused = true};
    }
    return {element.release(), pid};
  });
  if (!found.element) return {.refused = found.refused};
  return {std::make_unique<AtspiElement>(actor_, found.element, found.pid)};
}

std::unique_ptr<AccessibleElement> DesktopFields::focused_element(std::chrono::milliseconds budget) {
  AtspiAccessible* element = actor_->call([&] { return focused_element_on(actor_->focus(), budget).release(); });
  if (!element) return nullptr;
  return std::make_unique<AtspiElement>(actor_, element);
}

platform::FocusedRole DesktopFields::focused_role(pid_t pid, std::chrono::milliseconds budget) {
  if (pid <= 0 || pid == getpid()) return platform::FocusedRole::Unknown;
  return actor_->call([&] {
    auto& tracker = actor_->focus();
    const auto started = std::chrono::steady_clock::now();
    ProbeDeadline deadline(budget);
    const auto role = [&]() -> std::expected<platform::FocusedRole, Unknown> {
      auto app = application_of(tracker, pid, deadline);
      if (!app) return std::unexpected(app.error());
      if (!*app) return platform::FocusedRole::NoAccessibility;
      auto element = focused_element_in(tracker, app->get(), deadline);
      if (!element) return std::unexpected(element.error());
      if (!*element) return platform::FocusedRole::NotEditable;
      auto focus = innermost_focused(std::move(*element), deadline);
      if (!focus) return std::unexpected(focus.error());
      return role_of_focused(focus->get());
    }();
    if (role) return *role;
    logger()->debug("Terminal check of process {} gave up after {} ms: {}", pid,
                    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
                        .count(),
                    role.error().why);
    return platform::FocusedRole::Unknown;
  });
}

}  // namespace parlavo::platform::atspi
