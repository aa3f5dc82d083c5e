#pragma once
// The windows of the desktop and their programs, and what tells a terminal
// emulator that no list names.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "runtime/error.hpp"

namespace parlavo::platform {

using WindowId = unsigned long;

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;
  virtual std::optional<WindowId> foreground_window() = 0;
  virtual std::optional<pid_t> window_pid(WindowId window) = 0;
  virtual std::optional<std::string> process_image_path(pid_t pid) = 0;
  // The window's WM_CLASS: its instance and class names; empty when unknown.
  virtual std::vector<std::string> window_class(WindowId) { return {}; }
  virtual bool is_window(WindowId window) = 0;
  virtual bool is_minimised(WindowId window) = 0;
  virtual void activate(WindowId window) = 0;
  // Esc press and release, outside the input lock.
  virtual Status send_escape() = 0;
};

// What the focused accessible element of a program is: a terminal, editable
// text, something that takes no text (GNOME Console's terminal shows only a
// filler; cool-retro-term's active window holds no focused element at all),
// nothing at all when the program offers no accessibility (it has no
// application on the accessibility bus), or unknown when the check could not
// tell (a call failed, its time ran out, none of its windows is active).
enum class FocusedRole { NoAccessibility, Terminal, EditableText, NotEditable, Unknown };

// The role of its focused element, and the master side of a pseudo-terminal
// among its open files. A program that holds one (`holds_pty`, as read by
// `holds_pty_master`) may be a terminal, and its check may take longer.
class ProgramNature {
 public:
  virtual ~ProgramNature() = default;
  virtual FocusedRole focused_role(pid_t pid, bool holds_pty) = 0;
  virtual bool holds_pty_master(pid_t pid) = 0;
};

}  // namespace parlavo::platform
