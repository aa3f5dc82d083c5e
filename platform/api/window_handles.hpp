#pragma once
// What the windowing system knows the toolkit's windows by, for the few
// calls that need its own terms: whether GDK's display is X11, the time
// stamp a window is presented with, and the name a desktop portal knows a
// window by. The implementation (parlavo_platform_window_handles, in
// platform/x11) asks GDK's back end of the window; off X11 these answer that
// there is nothing.

#include <cstdint>
#include <optional>
#include <string>

typedef struct _GdkDisplay GdkDisplay;
typedef struct _GdkWindow GdkWindow;

namespace parlavo::platform {

// Whether `display` (GDK's) is an X11 display.
bool is_x11_display(GdkDisplay* display);

// The X server's time now for a realised window on X11, so that the window
// manager takes a present as the user's own and gives the window the focus;
// none elsewhere (GDK then uses the current event's time).
std::optional<std::uint32_t> present_time(GdkWindow* window);

// "x11:" and the X window id of a window on X11, the parent handle a desktop
// portal shows its dialogs over; empty elsewhere (the portal then shows a
// dialog of its own).
std::string portal_parent_handle(GdkWindow* window);

}  // namespace parlavo::platform
