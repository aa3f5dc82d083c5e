#pragma once
// Small helpers over libatspi for the searches of the Wayland back ends,
// which run on the accessibility actor's thread: an owned accessible, a
// search's time budget, an element's states, its children, its process.

#include <atspi/atspi.h>

#include <chrono>
#include <memory>
#include <vector>

namespace parlavo::platform::atspi_nodes {

struct Unref {
  void operator()(void* object) const {
    if (object) g_object_unref(object);
  }
};
using Accessible = std::unique_ptr<AtspiAccessible, Unref>;

// Every call of the search waits only for what is left of its time; the
// library's defaults come back at the end.
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds budget) : end_(Clock::now() + budget) {}
  ~Deadline() { atspi_set_timeout(800, 15'000); }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  bool left() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - Clock::now()).count();
    if (ms <= 0) return false;
    atspi_set_timeout(static_cast<gint>(ms), static_cast<gint>(ms));
    return true;
  }

 private:
  using Clock = std::chrono::steady_clock;
  Clock::time_point end_;
};

// The element's states, read afresh (nothing listens for their changes):
// the library's cached ones are dropped first. The cache itself stays on
// (see platform/atspi/focus_tracker.hpp): turned off for an application,
// the library asks that application for states from inside its dispatch of
// the bus's announcements, and the call waits on that dispatch for good.
struct States {
  bool focused = false, showing = false, active = false, editable = false;
};

inline States states_of(AtspiAccessible* node) {
  States out;
  node->cached_properties &= ~static_cast<guint>(ATSPI_CACHE_STATES);
  AtspiStateSet* set = atspi_accessible_get_state_set(node);
  if (set == nullptr) return out;
  out = {atspi_state_set_contains(set, ATSPI_STATE_FOCUSED) != FALSE,
         atspi_state_set_contains(set, ATSPI_STATE_SHOWING) != FALSE,
         atspi_state_set_contains(set, ATSPI_STATE_ACTIVE) != FALSE,
         atspi_state_set_contains(set, ATSPI_STATE_EDITABLE) != FALSE};
  g_object_unref(set);
  return out;
}

inline std::vector<Accessible> children(AtspiAccessible* node, Deadline& deadline) {
  std::vector<Accessible> out;
  GError* error = nullptr;
  const int count = atspi_accessible_get_child_count(node, &error);
  g_clear_error(&error);
  for (int i = 0; i < count && deadline.left(); ++i) {
    Accessible child(atspi_accessible_get_child_at_index(node, i, &error));
    g_clear_error(&error);
    if (child) out.push_back(std::move(child));
  }
  return out;
}

inline pid_t pid_of(AtspiAccessible* node) {
  GError* error = nullptr;
  const auto pid = static_cast<pid_t>(atspi_accessible_get_process_id(node, &error));
  const bool failed = error != nullptr;
  g_clear_error(&error);
  return failed ? 0 : pid;
}

}  // namespace parlavo::platform::atspi_nodes
