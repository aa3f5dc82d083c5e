#pragma once
// The focused field as the accessibility bus shows it: the element that
// holds the keyboard focus (on the desktop, or in one program), its text,
// its selection and caret, and the role of a program's focused element.
// What the delivery logic decides about a field (whether it shows a
// dictation, what a correction was, whether a write stuck) is built on
// this; the bus itself stays behind it. Every call blocks until the bus has
// answered or its time is up.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/api/windows.hpp"

namespace parlavo::platform {

// The log targets of the focused field's lines, whichever side writes them:
// the searches and their refusals, and the field writes of command mode.
inline constexpr const char* kFieldSearchLogTarget = "parlavo_app_lib::field_watch::atspi";
inline constexpr const char* kFieldWriteLogTarget = "parlavo_app_lib::field_write::atspi_write";

// One element of an application, held from the search that found it until
// it is dropped. Offsets and counts are in characters.
class AccessibleElement {
 public:
  virtual ~AccessibleElement() = default;
  // The process of the element's application; 0 when the bus cannot say.
  virtual pid_t pid() = 0;
  // Its first `max_chars` characters as the application gives them (not
  // checked for valid UTF-8); nothing when it offers no text, holds none or
  // does not answer.
  virtual std::optional<std::string> text(int max_chars) = 0;
  // What it shows as text, up to `max_chars` characters: its text with the
  // objects it embeds (a web editor's paragraphs, a link) in their places,
  // each block on a line of its own; nothing as for `text`, and when it
  // embeds more objects than a field does (a whole page). Offsets into it
  // mean nothing to `select`.
  virtual std::optional<std::string> shown_text(int max_chars) = 0;
  // The text of its single selection; nothing when there is no selection,
  // more than one, it is empty or a read fails.
  virtual std::optional<std::string> selected_text() = 0;
  // The `count` characters before the caret; nothing when something is
  // selected, fewer characters stand there or a read fails.
  virtual std::optional<std::string> text_before_caret(std::size_t count) = 0;
  // Selects [start, end); false when the element refuses.
  virtual bool select(std::size_t start, std::size_t end) = 0;
};

// A search for the focused field.
struct FieldSearch {
  // Every bus call of the search waits only for what is left of it; a
  // search that runs out finds nothing.
  std::chrono::milliseconds budget{25};
  // Whether the program of process `pid` is one whose fields are never read
  // (0: its process is not known); asked on the search's own thread before
  // the element is handed out, so it must not wait for the search. Null:
  // none is.
  std::function<bool(pid_t)> excluded;
};

struct FoundField {
  std::unique_ptr<AccessibleElement> element{};  // null: nothing to read
  // The focused element was found and refused: its program is excluded or
  // it is a password field (as opposed to no element found in time).
  bool refused = false;
};

// Where the focused field is looked for.
class FieldFinder {
 public:
  virtual ~FieldFinder() = default;
  // The focused field, unless its program is excluded or it is a password
  // field (each refusal said in the log).
  virtual FoundField find_focused_field(const FieldSearch& search) = 0;
};

// The focused field on the whole desktop: the element the bus's focus
// events last named while it still holds the focus, else the focused
// element in the active window of the application that has one.
class AccessibleFields : public FieldFinder {
 public:
  // The element holding the focus, whatever it belongs to and whatever it
  // is; null when none is found within `budget`.
  virtual std::unique_ptr<AccessibleElement> focused_element(std::chrono::milliseconds budget) = 0;
  // What the focused element of the program `pid` is; no accessibility when
  // the program has no application on the bus; not editable when its active
  // window holds no focused element. A search that runs out of `budget`,
  // meets a call that fails or finds no active window answers unknown, as
  // does this process itself.
  virtual platform::FocusedRole focused_role(pid_t pid, std::chrono::milliseconds budget) = 0;
};

}  // namespace parlavo::platform
