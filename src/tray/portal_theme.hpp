#pragma once
// The taskbar's theme for the tray picture: the desktop portal's
// "color-scheme" (2 light, 1 dark), read afresh at each use; without a
// portal answer, the main window's theme decides.

#include <functional>
#include <optional>

#include "tray/tray_icon.hpp"

namespace parlavo::tray {

class PortalSystemTheme final : public SystemTheme {
 public:
  // `main_window_is_light`: none when there is no main window or no theme.
  explicit PortalSystemTheme(std::function<std::optional<bool>()> main_window_is_light)
      : main_window_is_light_(std::move(main_window_is_light)) {}

  std::optional<bool> system_is_light() override;
  std::optional<bool> main_window_is_light() override {
    return main_window_is_light_ ? main_window_is_light_() : std::nullopt;
  }

 private:
  std::function<std::optional<bool>()> main_window_is_light_;
};

}  // namespace parlavo::tray
