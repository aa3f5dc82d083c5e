#pragma once
// The focused field on the whole desktop through the accessibility bus: the
// element the bus's focus events named (FocusTracker), checked to still
// hold the focus, else a search of the active window within the caller's
// time. Excluded programs and password fields are refused before their
// element is handed out. Every call runs on the actor's thread.

#include <memory>

#include "platform/api/accessible_fields.hpp"

namespace parlavo::platform::atspi {

class AtspiActor;

class DesktopFields final : public AccessibleFields {
 public:
  explicit DesktopFields(std::shared_ptr<AtspiActor> actor) : actor_(std::move(actor)) {}

  FoundField find_focused_field(const FieldSearch& search) override;
  std::unique_ptr<AccessibleElement> focused_element(std::chrono::milliseconds budget) override;
  platform::FocusedRole focused_role(pid_t pid, std::chrono::milliseconds budget) override;

  const std::shared_ptr<AtspiActor>& actor() const { return actor_; }

 private:
  std::shared_ptr<AtspiActor> actor_;
};

}  // namespace parlavo::platform::atspi
