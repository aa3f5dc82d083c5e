#pragma once
// The name a desktop portal knows a window of ours by, for the dialogs it
// shows over it: "x11:" and the X window id of a shown window on GDK's X11
// back end; empty otherwise (the portal then shows a dialog of its own).

#include <string>
#include <string_view>

namespace parlavo::fw {
class GtkHost;
}

namespace parlavo::shell {

std::string portal_window_handle(fw::GtkHost* host, std::string_view label);

}  // namespace parlavo::shell
