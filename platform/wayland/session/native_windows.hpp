#pragma once
// Whether this program's windows are native Wayland ones: on KDE Plasma's
// and sway's Wayland sessions, where the overlays are layer surfaces, above
// the windows and never focused. Elsewhere (Wayland desktops without the
// layer-shell protocol included) placement and keep-above are X11's,
// through XWayland on a Wayland session.

#include "platform/wayland/session/kde_session.hpp"
#include "platform/wayland/session/sway_session.hpp"

namespace parlavo::platform::wayland {

inline bool native_wayland_windows() { return in_kde_wayland_session() || in_sway_wayland_session(); }

}  // namespace parlavo::platform::wayland
