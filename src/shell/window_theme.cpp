/*
 * Maps the theme setting to a window theme, hands it to the host, then reads back the theme in
 * effect and picks the caption colour from that. Reading after setting matters because System
 * passes no theme of its own, so the setting alone cannot name a colour.
 */
#include "shell/window_theme.hpp"

#include "runtime/log.hpp"

namespace parlavo::shell {

std::optional<fw::Theme> window_theme_for(settings::Theme theme) {
  switch (theme) {
    case settings::Theme::Light:
      return fw::Theme::Light;
    case settings::Theme::Dark:
      return fw::Theme::Dark;
    case settings::Theme::System:
      break;
  }
  return std::nullopt;
}

std::uint32_t caption_colour_for(std::optional<fw::Theme> effective) {
  return effective == fw::Theme::Dark ? kCaptionColourDark : kCaptionColourLight;
}

std::uint32_t apply_caption_colour(std::optional<fw::Theme> effective) {
  const std::uint32_t colour = caption_colour_for(effective);
  log::get("parlavo_app_lib::title_bar")
      ->debug("Title bar colour not applied: 0x{:08X} is left to the window manager, which draws the title bar",
              colour);
  return colour;
}

void apply_window_theme(const ThemedWindows& windows, settings::Theme theme) {
  if (!windows.main_window_exists()) return;
  // A failure is only logged; the caption colour still follows the theme in effect.
  if (auto set = windows.set_window_theme(window_theme_for(theme)); !set)
    log::get("parlavo_app_lib::shortcut")->warn("Failed to apply window theme: {}", set.error().message);
  apply_caption_colour(windows.effective_theme());
}

}  // namespace parlavo::shell
