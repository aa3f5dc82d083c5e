#pragma once
// The focused-field probe: finds the element that holds the keyboard focus
// through the platform's accessible fields, refuses elements the system must
// not read (applications on the user's exclusion list, password fields) and
// reads the element's text. The clipboard restore and the field watch look
// at the field that received a paste through it.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "delivery/paste_target.hpp"
#include "platform/api/accessible_fields.hpp"

namespace parlavo::delivery::fields {

// How long a paste's search for the focused element may take before it
// answers that the field is unknown: the paste keystroke waits for it.
inline constexpr std::chrono::milliseconds kFocusSearchBudget{25};
// How long a paste may look for the role of the focused element of a
// program on no list of names: most pastes ask, and the keystroke waits.
inline constexpr std::chrono::milliseconds kTerminalCheckBudget{100};
// A program that holds a pseudo-terminal may be a terminal, where the wrong
// answer loses the dictation (Ctrl+V is ^V there): its check may take longer.
// A busy terminal (cool-retro-term draws all the time) answers each call late
// on a loaded machine; a program that answers at once costs no more.
inline constexpr std::chrono::milliseconds kTerminalCheckPtyBudget{500};
// An edit the user asked for may wait longer for its field.
inline constexpr std::chrono::milliseconds kEditFocusSearchBudget{2000};

// Longest text read from a field, in characters.
inline constexpr int kMaxFieldTextChars = 200'000;

// The full path of a process's executable, or nothing when it cannot be read.
using ImagePathLookup = std::function<std::optional<std::string>(pid_t)>;

// The focused element, or nothing when no element has the focus, when it
// belongs to an excluded application (or one whose executable cannot be
// read while the list names anything), or when it is a password field.
// Where `fields` looks is its own (see platform::FieldFinder); the search
// ends after `budget` with nothing (the field is then unknown).
// `none_focused`, when given, tells a search that found no focused element
// (or gave up) from one whose element was skipped.
std::unique_ptr<platform::AccessibleElement> probe_focused_field(
    platform::FieldFinder& fields, const std::vector<std::string>& exclusions,
    const ImagePathLookup& image_path = read_process_image_path, std::chrono::milliseconds budget = kFocusSearchBudget,
    bool* none_focused = nullptr);

// What the element shows as text (the paragraphs of a web editor's field
// included), or nothing when it has no readable, non-empty text.
std::optional<std::string> read_field_text(platform::AccessibleElement& field);

}  // namespace parlavo::delivery::fields
