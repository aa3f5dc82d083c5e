// Xlib's headers define Status as a macro; they come first and lose it.
#include <gdk/gdkx.h>
#undef Status

#include "platform/x11/system_tray.hpp"

#include <fmt/format.h>

namespace parlavo::platform::x11 {

bool xembed_tray_manager_present() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  const auto selection = fmt::format("_NET_SYSTEM_TRAY_S{}", DefaultScreen(x));
  const Atom atom = XInternAtom(x, selection.c_str(), False);
  return XGetSelectionOwner(x, atom) != None;
}

}  // namespace parlavo::platform::x11
