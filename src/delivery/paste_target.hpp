#pragma once
// The programs delivery treats specially, recognised by the base name of
// their executable: shell surfaces (never on Linux, kept for the logic),
// remote-desktop viewers (pasted into with Shift+Insert) and terminal
// emulators (pasted into with Ctrl+Shift+V). Names compare without white
// space at the ends, ignoring the case of ASCII letters and a trailing ".exe",
// so the Windows names of the lists and the Linux executables share one rule.
// A terminal emulator on no list is told by what it is (terminal_by_nature).

#include <sys/types.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "delivery/platform.hpp"
#include "platform/api/processes.hpp"

namespace parlavo::delivery {

std::span<const std::string_view> shell_surfaces();
std::span<const std::string_view> remote_desktop_clients();
std::span<const std::string_view> terminal_emulators();

// The comparable form of an executable name: trimmed, ASCII lower case,
// without a trailing ".exe".
std::string program_key(std::string_view name);
bool program_in(std::string_view name, std::span<const std::string_view> list);

bool is_shell_surface(std::string_view name);
bool is_remote_desktop_client(std::string_view name);
bool is_terminal_emulator(std::string_view name);
// xterm and its kin, by a window's WM_CLASS names: no paste keystroke pastes
// the clipboard there (Ctrl+V sends ^V, Ctrl+Shift+V nothing), so the text
// is typed.
bool takes_no_paste_keystroke(std::span<const std::string> window_class);

// Why a program on no list is taken for a terminal emulator: its focused
// element says it is one (Role); or it holds a pseudo-terminal's master side
// and offers no accessibility (PseudoTerminal) or its focused element takes
// no text (NotEditable: GNOME Console, cool-retro-term). An editor with a
// terminal panel holds a pseudo-terminal too, and keeps Ctrl+V while its
// editable text has the focus. A check that cannot tell (Unknown) keeps
// Ctrl+V, unless the same program's window was found a terminal the last
// time (Remembered): the check gives up at times on a program it answered
// a moment ago.
enum class TerminalBy { Neither, Role, PseudoTerminal, NotEditable, Remembered };

// The last answer of the check, for the window it was asked about.
struct TerminalVerdict {
  WindowId window{};
  pid_t pid = 0;
  bool terminal = false;
};

// `last` is read for an unknown answer and replaced by any other.
TerminalBy terminal_by_nature(ProgramNature& nature, pid_t pid, WindowId window,
                              std::optional<TerminalVerdict>& last);

// The part after the last '/' or '\', trimmed of white space.
std::string base_name(std::string_view path);

// Read from the process table; delivery asks them by these names.
using platform::holds_pseudo_terminal_master;
using platform::read_process_image_path;

// The executable's base name of the program that owns the window.
std::optional<std::string> window_exe_name(WindowSystem& windows, WindowId window);

}  // namespace parlavo::delivery
