/*
 * Looks the label up in the GTK host and passes on the widget's GDK window; a missing host,
 * unknown label or hidden widget gives an empty string.
 */
#include "shell/desktop/portal_window_handle.hpp"

#include <gtk/gtk.h>

#include "framework/gtk/gtk_host.hpp"
#include "platform/api/window_handles.hpp"

namespace parlavo::shell {

std::string portal_window_handle(fw::GtkHost* host, std::string_view label) {
  if (!host) return {};
  GtkWidget* window = host->gtk_window(label);
  if (!window || !gtk_widget_get_visible(window)) return {};
  return platform::portal_parent_handle(gtk_widget_get_window(window));
}

}  // namespace parlavo::shell
