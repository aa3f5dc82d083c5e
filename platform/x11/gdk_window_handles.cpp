// The window handles of platform/api on GDK's X11 back end.

#include "platform/api/window_handles.hpp"

#include <fmt/format.h>

// X11's headers last: their macros would change the declarations above.
#include <gdk/gdkx.h>

namespace parlavo::platform {

bool is_x11_display(GdkDisplay* display) { return display && GDK_IS_X11_DISPLAY(display); }

std::optional<std::uint32_t> present_time(GdkWindow* window) {
  if (!window || !GDK_IS_X11_WINDOW(window)) return std::nullopt;
  return gdk_x11_get_server_time(window);
}

std::string portal_parent_handle(GdkWindow* window) {
  if (!window || !GDK_IS_X11_WINDOW(window)) return {};
  return fmt::format("x11:{:x}", gdk_x11_window_get_xid(window));
}

}  // namespace parlavo::platform
