#pragma once
// The window commands the GTK host answers for pages: the theme, read and set.

#include "framework/core/app.hpp"

namespace parlavo::fw {

class GtkHost;

// `plugin:window|theme` answers "light" or "dark"; `plugin:window|set_theme`
// takes {"value": "light" | "dark" | null} (null follows the system).
// `host` outlives the application.
void add_window_commands(AppBuilder& builder, GtkHost& host);

}  // namespace parlavo::fw
