#pragma once
// The taskbar's theme for the tray picture: the desktop's colour scheme
// (the portal's "color-scheme"), read afresh at each use; where it states
// none, the desktop's GTK theme (its name, "Adwaita-dark" say), which a
// desktop without a portal sets for every program; only when neither can be
// read does the main window's theme decide.

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "platform/api/colour_scheme.hpp"
#include "tray/tray_icon.hpp"

namespace parlavo::tray {

class DesktopSystemTheme final : public SystemTheme {
 public:
  // `scheme`: may be null; `desktop_is_light`: the desktop's GTK theme, none
  // when it cannot be read; `main_window_is_light`: none when there is no
  // main window or no theme. All are called from any thread.
  DesktopSystemTheme(std::shared_ptr<platform::ColourScheme> scheme,
                     std::function<std::optional<bool>()> desktop_is_light,
                     std::function<std::optional<bool>()> main_window_is_light)
      : scheme_(std::move(scheme)),
        desktop_is_light_(std::move(desktop_is_light)),
        main_window_is_light_(std::move(main_window_is_light)) {}

  std::optional<bool> system_is_light() override {
    if (const auto stated = scheme_ ? scheme_->prefers_light() : std::nullopt) return stated;
    return desktop_is_light_ ? desktop_is_light_() : std::nullopt;
  }
  std::optional<bool> main_window_is_light() override {
    return main_window_is_light_ ? main_window_is_light_() : std::nullopt;
  }

 private:
  std::shared_ptr<platform::ColourScheme> scheme_;
  std::function<std::optional<bool>()> desktop_is_light_;
  std::function<std::optional<bool>()> main_window_is_light_;
};

}  // namespace parlavo::tray
