/*
 * Carries an overlay window from setup to placement: make_overlay_layer turns it into a layer
 * surface once, then place_layer_window can be called again for each new position. The geometry
 * comes from layer_placement; the code here only passes it on to GTK.
 */
#include "framework/gtk/layer_window.hpp"

#include <gtk-layer-shell/gtk-layer-shell.h>
#include <gtk/gtk.h>

#include "framework/gtk/layer_placement.hpp"

namespace parlavo::fw {

bool layer_shell_supported() { return gtk_layer_is_supported() != FALSE; }

bool make_overlay_layer(GtkWindow* window) {
  if (!layer_shell_supported()) return false;
  // Comes before the other layer calls, which need a window already set up as a layer surface.
  gtk_layer_init_for_window(window);
  gtk_layer_set_namespace(window, "parlavo");
  gtk_layer_set_layer(window, GTK_LAYER_SHELL_LAYER_OVERLAY);
  gtk_layer_set_keyboard_mode(window, GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
  // Kept clear of panels and other surfaces that reserve their edge.
  gtk_layer_set_exclusive_zone(window, 0);
  return true;
}

// Null answers false without reaching the library.
bool is_layer_window(GtkWindow* window) { return window != nullptr && gtk_layer_is_layer_window(window) != FALSE; }

void place_layer_window(GtkWindow* window, RectPx bounds, RectPx monitor, int scale) {
  const auto placed = layer_placement(bounds, monitor, scale);
  // All four edges are written, including the false and zero ones, so a move from the left to the
  // right edge leaves no old anchor or margin behind.
  gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_TOP, placed.top);
  gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_BOTTOM, placed.bottom);
  gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_LEFT, placed.left);
  gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_RIGHT, placed.right);
  gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_TOP, placed.margin_top);
  gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_BOTTOM, placed.margin_bottom);
  gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_LEFT, placed.margin_left);
  gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_RIGHT, placed.margin_right);
  gtk_widget_set_size_request(GTK_WIDGET(window), placed.width, placed.height);
  gtk_window_resize(window, placed.width, placed.height);
}

}  // namespace parlavo::fw
