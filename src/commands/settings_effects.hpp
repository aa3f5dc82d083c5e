#pragma once
// The running parts a settings change reaches once the new value is stored:
// the main window's theme, the recording overlay, the tray and the process
// flags the log targets and the overlay read. The settings commands call them
// only after SETTINGS_WRITE_LOCK is released.

#include <atomic>
#include <string_view>

#include "settings/enums.hpp"

namespace parlavo::commands {

class SettingsEffects {
 public:
  virtual ~SettingsEffects() = default;
  // The main window's theme and caption colour; nothing without a main window.
  virtual void apply_window_theme(settings::Theme theme) = 0;
  // Places the recording overlay after the stored position and style.
  virtual void update_overlay_position() = 0;
  // Rebuilds the tray menu with labels in `language`; nothing without a tray.
  virtual void update_tray_menu(std::string_view language) = 0;
  // Shows or hides the tray icon; nothing without a tray.
  virtual void set_tray_visibility(bool visible) = 0;
};

// OVERLAY_ENABLED: true while the overlay style is not `none`; the overlay's
// level and dead-microphone events are sent only while it is true.
struct OverlayFlag {
  std::atomic<bool> enabled{true};
};

}  // namespace parlavo::commands
