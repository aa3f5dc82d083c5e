#include "platform/wayland/kwin/kwin_field_probe.hpp"

#include <atspi/atspi.h>

#include <algorithm>
#include <chrono>

#include "delivery/fields/atspi_actor.hpp"
#include "delivery/fields/atspi_calls.hpp"
#include "delivery/fields/field_text.hpp"
#include "delivery/fields/focus_tracker.hpp"
#include "runtime/log.hpp"

namespace parlavo::platform::wayland {
namespace {

using delivery::fields::AccessibleRef;
using delivery::fields::FocusedField;
using delivery::fields::FocusTracker;
using delivery::fields::ProbeDeadline;
using delivery::fields::share;
using delivery::fields::states_of;

auto logger() { return log::get("parlavo_app_lib::field_watch::atspi"); }

bool has_text(AtspiAccessible* node) {
  AtspiText* text = atspi_accessible_get_text_iface(node);
  if (text == nullptr) return false;
  g_object_unref(text);
  return true;
}

int child_count(AtspiAccessible* node) {
  GError* error = nullptr;
  const int count = atspi_accessible_get_child_count(node, &error);
  delivery::fields::drop(error);
  return std::max(count, 0);
}

AccessibleRef child_at(AtspiAccessible* node, int index) {
  GError* error = nullptr;
  AccessibleRef child(atspi_accessible_get_child_at_index(node, index, &error));
  delivery::fields::drop(error);
  return child;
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
  const int count = child_count(node);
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
  const int apps = child_count(desktop.get());
  for (int a = 0; a < apps && deadline.bound_next_call(); ++a) {
    auto app = child_at(desktop.get(), a);
    if (!app || tracker.pid_of(app.get()).value_or(0) != pid) continue;
    std::vector<AccessibleRef> windows;
    const int count = child_count(app.get());
    for (int w = 0; w < count && deadline.bound_next_call(); ++w) {
      if (auto window = child_at(app.get(), w)) windows.push_back(std::move(window));
    }
    const auto active = std::ranges::find_if(
        windows, [](const AccessibleRef& w) { return delivery::fields::has_state(w.get(), ATSPI_STATE_ACTIVE); });
    Search search;
    for (auto& window : windows) {
      if (active != windows.end() && &window != &*active) continue;
      if (!delivery::fields::has_state(window.get(), ATSPI_STATE_SHOWING)) continue;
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

bool is_password(AtspiAccessible* element) {
  GError* error = nullptr;
  const AtspiRole role = atspi_accessible_get_role(element, &error);
  const bool failed = error != nullptr;
  delivery::fields::drop(error);
  return !failed && role == ATSPI_ROLE_PASSWORD_TEXT;
}

class KwinProbedField final : public delivery::ProbedField {
 public:
  explicit KwinProbedField(std::unique_ptr<FocusedField> field) : field_(std::move(field)) {}
  std::optional<std::string> read_text() override { return delivery::fields::read_field_text(*field_); }

 private:
  std::unique_ptr<FocusedField> field_;
};

}  // namespace

std::unique_ptr<FocusedField> probe_kwin_focused_field(const std::shared_ptr<delivery::fields::AtspiActor>& actor,
                                                       const KwinActiveWindow& windows,
                                                       const std::vector<std::string>& exclusions,
                                                       const delivery::fields::ImagePathLookup& image_path,
                                                       std::chrono::milliseconds budget) {
  const auto front = windows.active();
  if (!front || front->pid <= 0) {
    logger()->debug("Focused field unknown: KWin has reported no program in front");
    return nullptr;
  }
  if (delivery::fields::is_excluded_application(image_path(front->pid), exclusions)) {
    logger()->debug("Field skipped: this application is on the exclusion list");
    return nullptr;
  }
  AtspiAccessible* element = actor->call([&]() -> AtspiAccessible* {
    // The element the bus's focus events last named in that program, when
    // it still holds the focus: one or two calls. The search only when
    // nothing is known; what it finds is followed from then on.
    const auto started = std::chrono::steady_clock::now();
    ProbeDeadline deadline(budget);
    auto& tracker = actor->focus();
    auto found = tracker.current_in(front->pid, deadline);
    if (!found) found = search_field(tracker, front->pid, deadline);
    if (!found && !deadline.bound_next_call()) {
      logger()->debug("Focused field unknown: the search gave up after {} ms",
                      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
                          .count());
    }
    if (found && is_password(found.get())) {
      logger()->debug("Field skipped: the focused element is a password field");
      return nullptr;
    }
    return found.release();
  });
  if (element == nullptr) return nullptr;
  return std::make_unique<FocusedField>(actor, element, front->pid);
}

std::unique_ptr<delivery::ProbedField> KwinFieldProbe::probe_focused_field(const std::vector<std::string>& exclusions) {
  auto field = probe_kwin_focused_field(actor_, *windows_, exclusions, delivery::read_process_image_path, budget_);
  if (!field) return nullptr;
  return std::make_unique<KwinProbedField>(std::move(field));
}

}  // namespace parlavo::platform::wayland
