#pragma once
// An element found on the accessibility bus, as the platform's interface
// hands it out. The accessible lives on the actor thread: every read and
// write goes there, and the element is released there.

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/api/accessible_fields.hpp"

typedef struct _AtspiAccessible AtspiAccessible;

namespace parlavo::platform::atspi {

class AtspiActor;

class AtspiElement final : public AccessibleElement {
 public:
  // Takes over the reference to `element`; `pid` when the search knew it.
  AtspiElement(std::shared_ptr<AtspiActor> actor, AtspiAccessible* element, std::optional<pid_t> pid = std::nullopt);
  ~AtspiElement() override;
  AtspiElement(const AtspiElement&) = delete;
  AtspiElement& operator=(const AtspiElement&) = delete;

  pid_t pid() override;
  std::optional<std::string> text(int max_chars) override;
  std::optional<std::string> shown_text(int max_chars) override;
  std::optional<std::string> selected_text() override;
  std::optional<std::string> text_before_caret(std::size_t count) override;
  bool select(std::size_t start, std::size_t end) override;

 private:
  std::shared_ptr<AtspiActor> actor_;
  AtspiAccessible* element_;
  std::optional<pid_t> pid_;
};

}  // namespace parlavo::platform::atspi
