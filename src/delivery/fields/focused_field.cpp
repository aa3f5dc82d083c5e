#include "delivery/fields/focused_field.hpp"

#include <atspi/atspi.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "delivery/fields/atspi_actor.hpp"
#include "delivery/fields/field_text.hpp"
#include "runtime/log.hpp"
#include "text/utf8.hpp"

namespace parlavo::delivery::fields {

namespace {

auto logger() { return log::get("parlavo_app_lib::field_watch::atspi"); }

struct Unref {
  void operator()(void* object) const {
    if (object) g_object_unref(object);
  }
};
using AccessibleRef = std::unique_ptr<AtspiAccessible, Unref>;

void drop(GError*& error) {
  if (error) g_error_free(error);
  error = nullptr;
}

bool has_state(AtspiAccessible* node, AtspiStateType state) {
  AtspiStateSet* states = atspi_accessible_get_state_set(node);
  if (!states) return false;
  const bool has = atspi_state_set_contains(states, state);
  g_object_unref(states);
  return has;
}

AccessibleRef child_at(AtspiAccessible* node, int index) {
  GError* error = nullptr;
  AccessibleRef child(atspi_accessible_get_child_at_index(node, index, &error));
  drop(error);
  return child;
}

int child_count(AtspiAccessible* node) {
  GError* error = nullptr;
  const int count = atspi_accessible_get_child_count(node, &error);
  drop(error);
  return std::max(count, 0);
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

// Depth first through the showing part of the tree, until the deadline.
AccessibleRef find_focused(AtspiAccessible* node, ProbeDeadline& deadline) {
  if (!deadline.bound_next_call()) return nullptr;
  if (has_state(node, ATSPI_STATE_FOCUSED)) return AccessibleRef(ATSPI_ACCESSIBLE(g_object_ref(node)));
  const int count = child_count(node);
  for (int i = 0; i < count && deadline.bound_next_call(); ++i) {
    auto child = child_at(node, i);
    if (!child || !has_state(child.get(), ATSPI_STATE_SHOWING)) continue;
    if (auto found = find_focused(child.get(), deadline)) return found;
  }
  return nullptr;
}

// This process's own windows answer on the connection the walk asks on:
// asking them from inside a call waits for an answer that this very call
// keeps from being sent. A dictation is never delivered into them anyway.
bool is_own_application(AtspiAccessible* app) {
  GError* error = nullptr;
  const guint pid = atspi_accessible_get_process_id(app, &error);
  const bool failed = error != nullptr;
  drop(error);
  return !failed && static_cast<pid_t>(pid) == getpid();
}

// The active window of the application that has it.
AccessibleRef active_window(ProbeDeadline& deadline) {
  AccessibleRef desktop(atspi_get_desktop(0));
  if (!desktop) return nullptr;
  const int apps = child_count(desktop.get());
  for (int a = 0; a < apps && deadline.bound_next_call(); ++a) {
    auto app = child_at(desktop.get(), a);
    if (!app || is_own_application(app.get())) continue;
    // States change without this process listening for them: read afresh.
    atspi_accessible_set_cache_mask(app.get(), ATSPI_CACHE_NONE);
    const int windows = child_count(app.get());
    for (int w = 0; w < windows && deadline.bound_next_call(); ++w) {
      auto window = child_at(app.get(), w);
      if (window && has_state(window.get(), ATSPI_STATE_ACTIVE)) return window;
    }
  }
  return nullptr;
}

// The keyboard focus is in the active window of one application, looked for
// there within the probe's time. (Asking the application for its focused
// descendant in one call, through its Collection interface, is cheap here
// but makes the target walk its whole tree on its own main thread, however
// soon this side stops waiting.)
AccessibleRef focused_element(std::chrono::milliseconds budget) {
  const auto started = std::chrono::steady_clock::now();
  ProbeDeadline deadline(budget);
  auto window = active_window(deadline);
  AccessibleRef found;
  if (window) found = find_focused(window.get(), deadline);
  if (!found && !deadline.bound_next_call()) {
    logger()->debug("Focused field unknown: the search gave up after {} ms",
                    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
                        .count());
  }
  return found;
}

bool is_password_field(AtspiAccessible* element) {
  GError* error = nullptr;
  const AtspiRole role = atspi_accessible_get_role(element, &error);
  const bool failed = error != nullptr;
  drop(error);
  return !failed && role == ATSPI_ROLE_PASSWORD_TEXT;
}

std::optional<std::string> text_of(AtspiAccessible* element) {
  AtspiText* text = atspi_accessible_get_text_iface(element);
  if (!text) return std::nullopt;
  GError* error = nullptr;
  const int count = atspi_text_get_character_count(text, &error);
  std::optional<std::string> out;
  if (!error && count > 0) {
    gchar* content = atspi_text_get_text(text, 0, std::min(count, kMaxFieldTextChars), &error);
    if (!error && content && *content) out = text::to_valid_utf8(content);
    g_free(content);
  }
  drop(error);
  g_object_unref(text);
  return out;
}

}  // namespace

AtspiAccessible* focused_accessible(std::chrono::milliseconds budget) { return focused_element(budget).release(); }

FocusedField::FocusedField(std::shared_ptr<AtspiActor> actor, AtspiAccessible* element, pid_t pid)
    : actor_(std::move(actor)), element_(element), pid_(pid) {}

FocusedField::~FocusedField() {
  if (element_) actor_->call([element = element_] { g_object_unref(element); });
}

std::unique_ptr<FocusedField> probe_focused_field(const std::shared_ptr<AtspiActor>& actor,
                                                  const std::vector<std::string>& exclusions,
                                                  const ImagePathLookup& image_path,
                                                  std::chrono::milliseconds budget, bool* none_focused) {
  struct Probe {
    AtspiAccessible* element = nullptr;
    pid_t pid = 0;
  };
  if (none_focused) *none_focused = false;
  const Probe found = actor->call([&]() -> Probe {
    auto element = focused_element(budget);
    if (!element) {
      if (none_focused) *none_focused = true;
      return {};
    }
    GError* error = nullptr;
    const pid_t pid = static_cast<pid_t>(atspi_accessible_get_process_id(element.get(), &error));
    drop(error);
    if (is_excluded_application(image_path(std::max<pid_t>(pid, 0)), exclusions)) {
      logger()->debug("Field skipped: this application is on the exclusion list");
      return {};
    }
    if (is_password_field(element.get())) {
      logger()->debug("Field skipped: the focused element is a password field");
      return {};
    }
    return {element.release(), pid};
  });
  if (!found.element) return nullptr;
  return std::make_unique<FocusedField>(actor, found.element, found.pid);
}

std::optional<std::string> read_field_text(const FocusedField& field) {
  return field.actor().call([&] { return text_of(field.element()); });
}

}  // namespace parlavo::delivery::fields
