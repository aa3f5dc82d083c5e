#pragma once
// The main window on the GTK host: its build, its theme, and what the window
// guard does with it.

#include <memory>
#include <string>

#include "runtime/error.hpp"
#include "settings/enums.hpp"
#include "shell/desktop/desktop_parts.hpp"
#include "shell/window_guard.hpp"

namespace parlavo::shell {

// Main thread: builds the hidden main window with its page, at the size and
// place the window-state memory of `app` recalls.
Status build_desktop_main_window(fw::App* app, fw::GtkHost* host, const std::string& page);

// Main thread: the theme setting applied to the windows.
void apply_desktop_theme(fw::GtkHost* host, settings::Theme theme);

// The guard's operations on this application's windows and exit.
WindowGuardOps window_guard_ops(const DesktopParts& parts);

}  // namespace parlavo::shell
