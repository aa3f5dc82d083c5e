#pragma once
// The focused field as each reader sees it, over the platform's accessible
// fields: the field watch's probe (which searches again while nothing is
// focused yet), the clipboard restore's, the paste's check for a terminal,
// and command mode's focused element.

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "delivery/fields/field_watch.hpp"
#include "delivery/fields/field_write.hpp"
#include "delivery/fields/focused_field.hpp"
#include "delivery/platform.hpp"
#include "platform/api/accessible_fields.hpp"

namespace parlavo::delivery::fields {

// The field watch runs beside the user, not before a keystroke: its search
// may take longer than a paste's, though not so long that it holds up the
// accessibility thread the next paste needs.
inline constexpr std::chrono::milliseconds kWatchFocusSearchBudget{250};
// The accessibility bus learns of a focus change after the X server, and a
// search may give up on a busy desktop: a probe that finds no focused element
// searches again for as long as the watch waits for the dictation to show in
// its field, the accessibility thread free for a paste between the tries. An
// excluded application or a password field is not searched again.
inline constexpr std::chrono::milliseconds kWatchFocusRetryLimit{2500};
inline constexpr std::chrono::milliseconds kWatchFocusRetryPause{50};

class AccessibleFieldProber final : public field_watch::FieldProber {
 public:
  explicit AccessibleFieldProber(std::shared_ptr<platform::FieldFinder> fields,
                                 ImagePathLookup image_path = read_process_image_path,
                                 std::chrono::milliseconds budget = kWatchFocusSearchBudget,
                                 std::chrono::milliseconds retry_limit = kWatchFocusRetryLimit)
      : fields_(std::move(fields)), image_path_(std::move(image_path)), budget_(budget), retry_limit_(retry_limit) {}

  std::unique_ptr<field_watch::WatchedField> probe(const std::vector<std::string>& exclusions) override;

 private:
  std::shared_ptr<platform::FieldFinder> fields_;
  ImagePathLookup image_path_;
  std::chrono::milliseconds budget_;
  std::chrono::milliseconds retry_limit_;
};

// The same probe as the clipboard restore reads the field.
class AccessibleFieldProbe final : public delivery::FieldProbe {
 public:
  explicit AccessibleFieldProbe(std::shared_ptr<platform::FieldFinder> fields,
                                ImagePathLookup image_path = read_process_image_path,
                                std::chrono::milliseconds budget = kFocusSearchBudget)
      : fields_(std::move(fields)), image_path_(std::move(image_path)), budget_(budget) {}

  std::unique_ptr<delivery::ProbedField> probe_focused_field(const std::vector<std::string>& exclusions) override;

 private:
  std::shared_ptr<platform::FieldFinder> fields_;
  ImagePathLookup image_path_;
  std::chrono::milliseconds budget_;
};

// What a paste target is beyond its name: the role of its focused element
// on the bus, and its open files.
class AccessibleProgramNature final : public delivery::ProgramNature {
 public:
  explicit AccessibleProgramNature(std::shared_ptr<platform::AccessibleFields> fields,
                                   std::chrono::milliseconds budget = kTerminalCheckBudget,
                                   std::chrono::milliseconds pty_budget = kTerminalCheckPtyBudget)
      : fields_(std::move(fields)), budget_(budget), pty_budget_(std::max(budget, pty_budget)) {}

  delivery::FocusedRole focused_role(pid_t pid, bool holds_pty) override {
    return fields_->focused_role(pid, holds_pty ? pty_budget_ : budget_);
  }
  bool holds_pty_master(pid_t pid) override { return holds_pseudo_terminal_master(pid); }

 private:
  std::shared_ptr<platform::AccessibleFields> fields_;
  std::chrono::milliseconds budget_;
  std::chrono::milliseconds pty_budget_;
};

// The focused element as field writes read it: its selection and the text
// before its caret (no exclusion list: the user asked for the edit).
class AccessibleFocusedEditor final : public field_write::FocusedEditor {
 public:
  explicit AccessibleFocusedEditor(std::shared_ptr<platform::AccessibleFields> fields) : fields_(std::move(fields)) {}
  std::unique_ptr<field_write::EditableField> focused_element() override;

 private:
  std::shared_ptr<platform::AccessibleFields> fields_;
};

}  // namespace parlavo::delivery::fields
