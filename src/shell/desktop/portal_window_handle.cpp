#include "shell/desktop/portal_window_handle.hpp"

#include <fmt/format.h>

#include "framework/gtk/gtk_host.hpp"

// X11's headers last: their macros would change the declarations above.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace parlavo::shell {

std::string portal_window_handle(fw::GtkHost* host, std::string_view label) {
  if (!host) return {};
  GtkWidget* window = host->gtk_window(label);
  if (!window || !gtk_widget_get_visible(window)) return {};
  GdkWindow* surface = gtk_widget_get_window(window);
  if (!surface || !GDK_IS_X11_WINDOW(surface)) return {};
  return fmt::format("x11:{:x}", gdk_x11_window_get_xid(surface));
}

}  // namespace parlavo::shell
