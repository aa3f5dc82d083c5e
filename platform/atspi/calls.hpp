#pragma once
// Small helpers around libatspi's calls, for the actor thread only: owned
// references, state reads, children and roles, and the deadline that bounds
// a search's calls.

#include <atspi/atspi.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>

namespace parlavo::platform::atspi {

struct Unref {
  void operator()(void* object) const {
    if (object) g_object_unref(object);
  }
};
using AccessibleRef = std::unique_ptr<AtspiAccessible, Unref>;

inline AccessibleRef share(AtspiAccessible* node) {
  return AccessibleRef(node ? ATSPI_ACCESSIBLE(g_object_ref(node)) : nullptr);
}

inline void drop(GError*& error) {
  if (error) g_error_free(error);
  error = nullptr;
}

// The element's states as its application reports them now; null when it
// does not answer. The library caches states (see FocusTracker), and
// nothing tells it of most changes: the cached ones are dropped first.
inline std::unique_ptr<AtspiStateSet, Unref> states_of(AtspiAccessible* node) {
  node->cached_properties &= ~static_cast<guint>(ATSPI_CACHE_STATES);
  return std::unique_ptr<AtspiStateSet, Unref>(atspi_accessible_get_state_set(node));
}

inline bool has_state(AtspiAccessible* node, AtspiStateType state) {
  auto states = states_of(node);
  return states && atspi_state_set_contains(states.get(), state);
}

inline AccessibleRef child_at(AtspiAccessible* node, int index) {
  GError* error = nullptr;
  AccessibleRef child(atspi_accessible_get_child_at_index(node, index, &error));
  drop(error);
  return child;
}

// How many children the element has; nothing when it does not answer (which
// is not the same as having none).
inline std::optional<int> child_count(AtspiAccessible* node) {
  GError* error = nullptr;
  const int count = atspi_accessible_get_child_count(node, &error);
  const bool failed = error != nullptr || count < 0;
  drop(error);
  if (failed) return std::nullopt;
  return count;
}

// The element's role; ATSPI_ROLE_INVALID when it does not answer.
inline AtspiRole role_of(AtspiAccessible* element) {
  GError* error = nullptr;
  const AtspiRole role = atspi_accessible_get_role(element, &error);
  const bool failed = error != nullptr;
  drop(error);
  return failed ? ATSPI_ROLE_INVALID : role;
}

inline bool is_password_field(AtspiAccessible* element) { return role_of(element) == ATSPI_ROLE_PASSWORD_TEXT; }

// The bus name of the application an element belongs to, known without a
// call; empty when the library has none.
inline const char* bus_name_of(AtspiAccessible* node) {
  const AtspiObject* object = node ? &node->parent : nullptr;
  return object && object->app && object->app->bus_name ? object->app->bus_name : "";
}

// A search for the focus ends at its deadline: every bus call it makes may
// wait only for what is left of it, and a search that runs out answers
// "unknown" (a paste then goes on as into a field it cannot read).
class ProbeDeadline {
 public:
  explicit ProbeDeadline(std::chrono::milliseconds budget) : end_(Clock::now() + budget) { bound_next_call(); }
  ~ProbeDeadline() { atspi_set_timeout(kDefaultCallTimeout, kDefaultStartupTime); }
  ProbeDeadline(const ProbeDeadline&) = delete;
  ProbeDeadline& operator=(const ProbeDeadline&) = delete;

  // False once the deadline has passed; else bounds the next calls by it.
  bool bound_next_call() {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - Clock::now()).count();
    if (left <= 0) return false;
    atspi_set_timeout(static_cast<gint>(left), static_cast<gint>(left));
    return true;
  }

 private:
  using Clock = std::chrono::steady_clock;
  // The library's own defaults, in force outside a search.
  static constexpr gint kDefaultCallTimeout = 800;
  static constexpr gint kDefaultStartupTime = 15'000;
  Clock::time_point end_;
};

}  // namespace parlavo::platform::atspi
