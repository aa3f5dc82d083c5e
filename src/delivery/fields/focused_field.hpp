#pragma once
// The focused-field probe: finds the element that holds the keyboard focus
// through the accessibility bus, refuses elements the system must not read
// (applications on the user's exclusion list, password fields) and reads the
// element's text. The clipboard restore and the field watch look at the
// field that received a paste through it.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "delivery/paste_target.hpp"

typedef struct _AtspiAccessible AtspiAccessible;

namespace parlavo::delivery::fields {

class AtspiActor;

// How long a paste's search for the focused element may take before it
// answers that the field is unknown: the paste keystroke waits for it.
inline constexpr std::chrono::milliseconds kFocusSearchBudget{25};
// How long a paste may look for the role of the focused element of a
// program on no list of names: most pastes ask, and the keystroke waits.
inline constexpr std::chrono::milliseconds kTerminalCheckBudget{100};
// An edit the user asked for may wait longer for its field.
inline constexpr std::chrono::milliseconds kEditFocusSearchBudget{2000};

// Longest text read from a field, in characters.
inline constexpr int kMaxFieldTextChars = 200'000;

// The element that had the keyboard focus when it was probed. The element
// lives on the actor thread and is released there.
class FocusedField {
 public:
  FocusedField(std::shared_ptr<AtspiActor> actor, AtspiAccessible* element, pid_t pid);
  ~FocusedField();
  FocusedField(const FocusedField&) = delete;
  FocusedField& operator=(const FocusedField&) = delete;

  pid_t pid() const { return pid_; }
  AtspiActor& actor() const { return *actor_; }
  // Only for use on the actor thread.
  AtspiAccessible* element() const { return element_; }

 private:
  std::shared_ptr<AtspiActor> actor_;
  AtspiAccessible* element_;
  pid_t pid_;
};

// The full path of a process's executable, or nothing when it cannot be read.
using ImagePathLookup = std::function<std::optional<std::string>(pid_t)>;

// The focused element, or nothing when no element has the focus, when it
// belongs to an excluded application (or one whose executable cannot be
// read while the list names anything), or when it is a password field.
// The element the bus's focus events name is taken when it still holds the
// focus; otherwise the focus is looked for in the active window only, and
// the search ends after `budget` with nothing (the field is then unknown). `none_focused`,
// when given, tells a search that found no focused element (or gave up) from
// one whose element was skipped.
std::unique_ptr<FocusedField> probe_focused_field(const std::shared_ptr<AtspiActor>& actor,
                                                  const std::vector<std::string>& exclusions,
                                                  const ImagePathLookup& image_path = read_process_image_path,
                                                  std::chrono::milliseconds budget = kFocusSearchBudget,
                                                  bool* none_focused = nullptr);

// The element that holds the keyboard focus, whatever it belongs to; only on
// the actor thread (null when there is none or it is not found in `budget`).
AtspiAccessible* focused_accessible(AtspiActor& actor, std::chrono::milliseconds budget = kEditFocusSearchBudget);

// What the element holding the keyboard focus in the program `pid` is: a
// terminal or something else; no accessibility when the program has no
// application on the bus. A search that runs out of `budget` before it can
// tell answers something else (the paste then keeps Ctrl+V), as does this
// process itself.
delivery::FocusedRole focused_role_of(AtspiActor& actor, pid_t pid,
                                      std::chrono::milliseconds budget = kTerminalCheckBudget);

// The element's text, or nothing when it has no readable, non-empty text.
std::optional<std::string> read_field_text(const FocusedField& field);

}  // namespace parlavo::delivery::fields
