#pragma once
// The XEmbed system tray on X11: the tray icon falls back to it when no
// StatusNotifier host shows the icon.

namespace parlavo::platform::x11 {

// True when an XEmbed tray manager holds the system-tray selection of the
// GTK display's default screen; false on a GTK display that is not X11's.
// Main thread, after GTK is initialised.
bool xembed_tray_manager_present();

}  // namespace parlavo::platform::x11
