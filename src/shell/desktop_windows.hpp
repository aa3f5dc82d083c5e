#pragma once
// The main window on the GTK host: its build, its theme, and what the window
// guard does with it.

#include <memory>

#include "runtime/error.hpp"
#include "settings/enums.hpp"
#include "shell/desktop_parts.hpp"
#include "shell/window_guard.hpp"

namespace parlavo::shell {

// Main thread: builds the hidden main window with its page.
Status build_desktop_main_window(DesktopParts& parts);

// Main thread: the theme setting applied to the windows.
void apply_desktop_theme(DesktopParts& parts, settings::Theme theme);

// The guard's operations on this application's windows and exit.
WindowGuardOps window_guard_ops(std::shared_ptr<DesktopParts> parts);

}  // namespace parlavo::shell
