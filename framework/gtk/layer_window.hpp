#pragma once
// GTK windows as layer surfaces (gtk-layer-shell): above the windows, never
// given the keyboard, placed by anchors and margins.

#include "framework/core/types.hpp"

typedef struct _GtkWindow GtkWindow;

namespace parlavo::fw {

// Whether the display's compositor offers the layer-shell protocol (never
// under X11).
bool layer_shell_supported();

// Makes a window that is not realised yet an overlay layer surface that
// takes no keyboard focus. False when the compositor offers no layer shell.
bool make_overlay_layer(GtkWindow* window);

bool is_layer_window(GtkWindow* window);

// Places and sizes a layer window as `bounds` on `monitor` (physical
// pixels), on the output the compositor chooses for it.
void place_layer_window(GtkWindow* window, RectPx bounds, RectPx monitor, int scale);

}  // namespace parlavo::fw
