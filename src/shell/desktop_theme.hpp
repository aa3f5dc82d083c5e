#pragma once
// The main window's look on the desktop: the theme setting applied to the
// GTK windows, and the caption colour, which has no place to go on X11.

#include "settings/enums.hpp"
#include "shell/desktop_parts.hpp"

namespace parlavo::shell {

// Sets the windows' theme from the setting; nothing without a main window.
void apply_window_theme(DesktopParts& parts, settings::Theme theme);

// The caption colour for the window's effective look; logged at debug level
// and not applied, since the window manager draws the title bar.
void apply_caption_colour_for(bool light);

}  // namespace parlavo::shell
