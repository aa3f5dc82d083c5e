#pragma once
// The taskbar's theme for the tray picture: the desktop portal's
// "color-scheme" (2 light, 1 dark), read afresh at each use; without a
// portal answer, the desktop's GTK theme (its name, "Adwaita-dark" say),
// which a desktop without a portal sets for every program; only when neither
// can be read does the main window's theme decide.

#include <functional>
#include <optional>

#include "tray/tray_icon.hpp"

namespace parlavo::tray {

class PortalSystemTheme final : public SystemTheme {
 public:
  // `desktop_is_light`: the desktop's GTK theme, none when it cannot be
  // read; `main_window_is_light`: none when there is no main window or no
  // theme. Both are called from any thread.
  PortalSystemTheme(std::function<std::optional<bool>()> desktop_is_light,
                    std::function<std::optional<bool>()> main_window_is_light)
      : desktop_is_light_(std::move(desktop_is_light)), main_window_is_light_(std::move(main_window_is_light)) {}

  std::optional<bool> system_is_light() override;
  std::optional<bool> main_window_is_light() override {
    return main_window_is_light_ ? main_window_is_light_() : std::nullopt;
  }

 private:
  std::optional<bool> portal_is_light();

  std::function<std::optional<bool>()> desktop_is_light_;
  std::function<std::optional<bool>()> main_window_is_light_;
};

}  // namespace parlavo::tray
