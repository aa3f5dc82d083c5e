#pragma once
// The field watch's view of the focused field on the accessibility bus:
// probing, reading and the element's text-changed events, all on the actor
// thread.

#include <memory>
#include <string>
#include <vector>

#include "delivery/fields/field_watch.hpp"
#include "delivery/fields/field_write.hpp"
#include "delivery/fields/focused_field.hpp"
#include "delivery/platform.hpp"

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

class AtspiFieldProber final : public field_watch::FieldProber {
 public:
  explicit AtspiFieldProber(std::shared_ptr<AtspiActor> actor, ImagePathLookup image_path = read_process_image_path,
                            std::chrono::milliseconds budget = kWatchFocusSearchBudget,
                            std::chrono::milliseconds retry_limit = kWatchFocusRetryLimit)
      : actor_(std::move(actor)), image_path_(std::move(image_path)), budget_(budget), retry_limit_(retry_limit) {}

  std::unique_ptr<field_watch::WatchedField> probe(const std::vector<std::string>& exclusions) override;

 private:
  std::shared_ptr<AtspiActor> actor_;
  ImagePathLookup image_path_;
  std::chrono::milliseconds budget_;
  std::chrono::milliseconds retry_limit_;
};

// The same probe as the clipboard restore reads the field.
class AtspiFieldProbe final : public delivery::FieldProbe {
 public:
  explicit AtspiFieldProbe(std::shared_ptr<AtspiActor> actor, ImagePathLookup image_path = read_process_image_path,
                           std::chrono::milliseconds budget = kFocusSearchBudget)
      : actor_(std::move(actor)), image_path_(std::move(image_path)), budget_(budget) {}

  std::unique_ptr<delivery::ProbedField> probe_focused_field(const std::vector<std::string>& exclusions) override;

 private:
  std::shared_ptr<AtspiActor> actor_;
  ImagePathLookup image_path_;
  std::chrono::milliseconds budget_;
};

// What a paste target is beyond its name: the role of its focused element
// on the bus, and its open files.
class AtspiProgramNature final : public delivery::ProgramNature {
 public:
  explicit AtspiProgramNature(std::shared_ptr<AtspiActor> actor,
                              std::chrono::milliseconds budget = kTerminalCheckBudget)
      : actor_(std::move(actor)), budget_(budget) {}

  delivery::FocusedRole focused_role(pid_t pid) override { return focused_role_of(*actor_, pid, budget_); }
  bool holds_pty_master(pid_t pid) override { return holds_pseudo_terminal_master(pid); }

 private:
  std::shared_ptr<AtspiActor> actor_;
  std::chrono::milliseconds budget_;
};

// The focused element as field writes read it: its selection and the text
// before its caret (no exclusion list: the user asked for the edit).
class AtspiFocusedEditor final : public field_write::FocusedEditor {
 public:
  explicit AtspiFocusedEditor(std::shared_ptr<AtspiActor> actor) : actor_(std::move(actor)) {}
  std::unique_ptr<field_write::EditableField> focused_element() override;

 private:
  std::shared_ptr<AtspiActor> actor_;
};

}  // namespace parlavo::delivery::fields
