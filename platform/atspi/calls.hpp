#pragma once
// Small helpers around libatspi's calls, for the actor thread only: owned
// references, state reads, children, roles, names and processes, and the
// deadline that bounds a search's calls.

#include <atspi/atspi.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

// The library keeps the child lists of the applications it met, whatever
// the cache mask says, and hears of no change to them (the tracker stops
// the announcements that keep its cache): a window closed since then stays
// listed, and still answers as active where its toolkit keeps the object
// (GTK 4 on Wayland: the desktop portal's closed dialog), and a window
// opened since is missing. An application's list of windows is therefore
// asked afresh (call this before reading it); the lists deeper down stay
// cached, as a walk through a large window would otherwise cost a call per
// element and outrun its time on a busy machine.
inline void forget_children(AtspiAccessible* node) {
  node->cached_properties &= ~static_cast<guint>(ATSPI_CACHE_CHILDREN);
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

// The element's accessible name; empty when it has none or does not answer.
inline std::string name_of(AtspiAccessible* node) {
  GError* error = nullptr;
  gchar* name = atspi_accessible_get_name(node, &error);
  drop(error);
  std::string out = name ? name : "";
  g_free(name);
  return out;
}

// The process of the element's application as the bus says it; nothing
// when it does not answer.
inline std::optional<pid_t> process_id_of(AtspiAccessible* node) {
  GError* error = nullptr;
  const auto pid = static_cast<pid_t>(atspi_accessible_get_process_id(node, &error));
  const bool failed = error != nullptr;
  drop(error);
  if (failed) return std::nullopt;
  return pid;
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

// The children the element lists, as many as the deadline leaves time to
// ask for; one that does not answer is left out.
inline std::vector<AccessibleRef> children(AtspiAccessible* node, ProbeDeadline& deadline) {
  std::vector<AccessibleRef> out;
  const int count = child_count(node).value_or(0);
  for (int i = 0; i < count && deadline.bound_next_call(); ++i) {
    if (auto child = child_at(node, i)) out.push_back(std::move(child));
  }
  return out;
}

}  // namespace parlavo::platform::atspi
