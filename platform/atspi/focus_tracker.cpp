#include "platform/atspi/focus_tracker.hpp"

#include <dbus/dbus.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include "platform/api/accessible_fields.hpp"
#include "runtime/log.hpp"

namespace parlavo::platform::atspi {

namespace {

auto tracker_log() { return log::get(kFieldSearchLogTarget); }

// The events that move the focus. "focus:" is the older name some
// toolkits still send beside the state change.
constexpr const char* kFocusEvents[] = {"object:state-changed:focused", "focus:", "window:activate",
                                        "window:deactivate"};

// The bus rules the library adds at its set-up for the cache it keeps of
// each application's elements, as it writes them.
constexpr const char* kLibraryCacheRules[] = {
    "type='signal',interface='org.a11y.atspi.Cache',member='AddAccessible'",
    "type='signal',interface='org.a11y.atspi.Cache',member='RemoveAccessible'",
    "type='signal',interface='org.a11y.atspi.Event.Object',member='ChildrenChanged'",
    "type='signal',interface='org.a11y.atspi.Event.Object',member='PropertyChange'",
    "type='signal',interface='org.a11y.atspi.Event.Object',member='StateChanged'",
};

// Applications the tracker remembers a focus for; the oldest bus names go
// first (an application that quit does not say so here).
constexpr std::size_t kRememberedApplications = 32;
// Elements remembered per application: each costs one call when the probe
// checks them.
constexpr std::size_t kRecentPerApplication = 3;

std::string_view path_of(AtspiAccessible* node) {
  const char* path = node ? node->parent.path : nullptr;
  return path ? std::string_view(path) : std::string_view();
}

bool same_element(AtspiAccessible* a, AtspiAccessible* b) {
  return a && b && (a == b || (std::string_view(bus_name_of(a)) == bus_name_of(b) && path_of(a) == path_of(b)));
}

void note_focus(AtspiAccessible* element) {
  tracker_log()->trace("The focus moved to {} {}", bus_name_of(element), path_of(element));
}

void deliver(AtspiEvent* event, void* tracker) {
  static_cast<FocusTracker*>(tracker)->on_event(*event);
  g_boxed_free(ATSPI_TYPE_EVENT, event);
}

}  // namespace

FocusTracker::FocusTracker() {
  // The library reads what it learns of a new application (the events bring
  // many) while it dispatches the bus, and asks again for any state it may
  // not cache, from inside that dispatch, which waits on itself for good.
  // States are cached, and dropped before each read of them here; so are
  // the applications' lists of windows, which the library keeps whatever
  // this mask says (see forget_children).
  if (AccessibleRef desktop{atspi_get_desktop(0)}) atspi_accessible_set_cache_mask(desktop.get(), ATSPI_CACHE_STATES);
  if (DBusConnection* bus = atspi_get_a11y_bus()) {
    if (const char* own = dbus_bus_get_unique_name(bus)) own_bus_ = own;
    // The library also asks the bus for every application's announcements
    // of new and removed elements and of changed names and states, to keep
    // a cache this process does not use: an application that changes its
    // elements all the time (a busy web page) sends tens of thousands a
    // second, which kept this thread busy and the focus events it waits
    // for behind them. Only the events registered below still come.
    for (const char* rule : kLibraryCacheRules) dbus_bus_remove_match(bus, rule, nullptr);
  }
  listener_ = atspi_event_listener_new(deliver, this, nullptr);
  for (const char* type : kFocusEvents) {
    GError* error = nullptr;
    if (atspi_event_listener_register(listener_, type, &error)) {
      registered_.push_back(type);
    } else {
      tracker_log()->warn("Could not follow the focus through the accessibility bus ({}): {}", type,
                     error && error->message ? error->message : "no answer");
    }
    drop(error);
  }
}

FocusTracker::~FocusTracker() {
  for (const char* type : registered_) {
    GError* error = nullptr;
    atspi_event_listener_deregister(listener_, type, &error);
    drop(error);
  }
  if (listener_) g_object_unref(listener_);
}

void FocusTracker::on_event(const AtspiEvent& event) {
  if (!event.type || !event.source) return;
  const std::string_view type(event.type);
  if (type.starts_with("object:state-changed:focused")) {
    event.detail1 ? focus_gained(event.source) : focus_lost(event.source);
  } else if (type.starts_with("focus:")) {
    focus_gained(event.source);
  } else if (type.starts_with("window:activate")) {
    window_activated(event.source);
  } else if (type.starts_with("window:deactivate")) {
    window_deactivated(event.source);
  }
}

void FocusTracker::focus_gained(AtspiAccessible* element) {
  // The focus is in a window of the application that announces it.
  active_bus_ = bus_name_of(element);
  note_focus(element);
  if (active_bus_ != own_bus_) remember(element);
}

void FocusTracker::focus_lost(AtspiAccessible* element) {
  if (auto it = recent_.find(bus_name_of(element)); it != recent_.end()) {
    std::erase_if(it->second, [&](const AccessibleRef& known) { return same_element(known.get(), element); });
  }
  // The application's field is kept: Qt says an editor lost the focus when
  // an item view beside it announces its current item, while the editor
  // still has the keyboard (and says so in its states, which are read when
  // the field is used).
}

void FocusTracker::window_activated(AtspiAccessible* window) {
  active_bus_ = bus_name_of(window);
  active_window_ = share(window);
}

void FocusTracker::window_deactivated(AtspiAccessible* window) {
  // Activation and deactivation come from two applications in no set order:
  // only the window that is active now is taken away.
  if (active_bus_ == bus_name_of(window) && (!active_window_ || same_element(active_window_.get(), window))) {
    active_bus_.clear();
    active_window_.reset();
  }
}

void FocusTracker::found(AtspiAccessible* element, AtspiAccessible* window) {
  active_bus_ = bus_name_of(element);
  active_window_ = share(window);
  remember(element);
  fields_[bus_name_of(element)] = share(element);
}

void FocusTracker::remember(AtspiAccessible* element) {
  const std::string bus = bus_name_of(element);
  if (!recent_.contains(bus) && recent_.size() >= kRememberedApplications) {
    fields_.erase(recent_.begin()->first);
    recent_.erase(recent_.begin());
  }
  auto& recent = recent_[bus];
  std::erase_if(recent, [&](const AccessibleRef& known) { return same_element(known.get(), element); });
  recent.insert(recent.begin(), share(element));
  if (recent.size() > kRecentPerApplication) recent.pop_back();
}

AtspiAccessible* FocusTracker::announced_window() const {
  if (!active_window_ || active_bus_.empty() || active_bus_ == own_bus_) return nullptr;
  return bus_name_of(active_window_.get()) == active_bus_ ? active_window_.get() : nullptr;
}

AtspiAccessible* FocusTracker::known_element(const std::string& bus) const {
  if (const auto it = recent_.find(bus); it != recent_.end() && !it->second.empty()) return it->second.front().get();
  if (const auto it = fields_.find(bus); it != fields_.end()) return it->second.get();
  return nullptr;
}

AccessibleRef FocusTracker::current(ProbeDeadline& deadline, bool editable_only) {
  if (active_bus_.empty() || active_bus_ == own_bus_) return nullptr;
  AtspiAccessible* known = known_element(active_bus_);
  if (!known) return nullptr;
  // This process's own windows may answer on a connection of their own; a
  // dictation never goes into them, and asking them waits on this process.
  if (!deadline.bound_next_call() || pid_of(known) == getpid()) return nullptr;
  return still_focused(active_bus_, deadline, editable_only);
}

AccessibleRef FocusTracker::current_in(pid_t pid, ProbeDeadline& deadline) {
  if (pid <= 0 || pid == getpid()) return nullptr;
  for (const auto& [bus, recent] : recent_) {
    AtspiAccessible* known = known_element(bus);
    if (bus == own_bus_ || !known) continue;
    // One call per application the first time; its process is kept after.
    if (!deadline.bound_next_call()) return nullptr;
    if (pid_of(known) == pid) return still_focused(bus, deadline);
  }
  return nullptr;
}

AccessibleRef FocusTracker::still_focused(const std::string& bus, ProbeDeadline& deadline, bool editable_only) {
  // Whether the element holds the focus, and whether it is editable.
  const auto focus_of = [&](AtspiAccessible* element) -> std::pair<bool, bool> {
    auto states = states_of(element);
    if (!states || !atspi_state_set_contains(states.get(), ATSPI_STATE_FOCUSED)) return {false, false};
    return {true, atspi_state_set_contains(states.get(), ATSPI_STATE_EDITABLE) != 0};
  };
  std::vector<AtspiAccessible*> candidates;
  if (const auto it = recent_.find(bus); it != recent_.end()) {
    for (const auto& known : it->second) candidates.push_back(known.get());
  }
  const auto field = fields_.find(bus);
  if (field != fields_.end() && std::ranges::none_of(candidates, [&](AtspiAccessible* c) {
        return same_element(c, field->second.get());
      })) {
    candidates.push_back(field->second.get());
  }
  for (AtspiAccessible* candidate : candidates) {
    if (!deadline.bound_next_call()) return nullptr;
    const auto [focused, editable] = focus_of(candidate);
    if (focused && (editable || !editable_only)) {
      if (editable) fields_[bus] = share(candidate);
      return share(candidate);
    }
  }
  return nullptr;
}

std::optional<pid_t> FocusTracker::pid_of(AtspiAccessible* element) {
  const std::string bus = bus_name_of(element);
  if (auto it = pids_.find(bus); !bus.empty() && it != pids_.end()) return it->second;
  const auto pid = process_id_of(element);
  if (pid && !bus.empty()) {
    if (pids_.size() >= kRememberedApplications * 4) pids_.clear();
    pids_[bus] = *pid;
  }
  return pid;
}

}  // namespace parlavo::platform::atspi
