#include "platform/wayland/kwin/kwin_field_probe.hpp"

#include <atspi/atspi.h>

#include <algorithm>

#include "delivery/fields/atspi_actor.hpp"
#include "delivery/fields/field_text.hpp"
#include "platform/wayland/atspi_nodes.hpp"
#include "runtime/log.hpp"

namespace parlavo::platform::wayland {
namespace {

using delivery::fields::FocusedField;
using atspi_nodes::Accessible;
using atspi_nodes::children;
using atspi_nodes::Deadline;
using atspi_nodes::pid_of;
using atspi_nodes::states_of;

auto logger() { return log::get("parlavo_app_lib::field_watch::atspi"); }

bool has_text(AtspiAccessible* node) {
  AtspiText* text = atspi_accessible_get_text_iface(node);
  if (text == nullptr) return false;
  g_object_unref(text);
  return true;
}

struct Search {
  Accessible focused;                 // the first element with FOCUSED
  std::vector<Accessible> editables;  // the showing editable text elements
};

void walk(AtspiAccessible* node, Deadline& deadline, Search& search) {
  if (search.focused || !deadline.left()) return;
  const auto states = states_of(node);
  if (states.focused) {
    search.focused.reset(ATSPI_ACCESSIBLE(g_object_ref(node)));
    return;
  }
  if (states.editable && has_text(node)) search.editables.emplace_back(ATSPI_ACCESSIBLE(g_object_ref(node)));
  for (auto& child : children(node, deadline)) {
    if (states_of(child.get()).showing) walk(child.get(), deadline, search);
  }
}

// The field in the windows of the application of process `pid`.
Accessible field_of(pid_t pid, Deadline& deadline) {
  Accessible desktop(atspi_get_desktop(0));
  if (!desktop) return nullptr;
  for (auto& app : children(desktop.get(), deadline)) {
    if (pid_of(app.get()) != pid) continue;
    auto windows = children(app.get(), deadline);
    // The active window when the application shows which; else each
    // showing one.
    const auto active = std::ranges::find_if(windows, [](const Accessible& w) { return states_of(w.get()).active; });
    Search search;
    for (auto& window : windows) {
      if (active != windows.end() && &window != &*active) continue;
      if (!states_of(window.get()).showing) continue;
      walk(window.get(), deadline, search);
    }
    if (search.focused) return std::move(search.focused);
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
  g_clear_error(&error);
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
    Deadline deadline(budget);
    auto found = field_of(front->pid, deadline);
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
