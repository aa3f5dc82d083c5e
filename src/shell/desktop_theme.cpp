/*
 * Maps the theme setting onto the GTK host, then picks the caption colour from the look that
 * results.
 */
#include "shell/desktop_theme.hpp"

#include "framework/gtk/gtk_host.hpp"
#include "runtime/log.hpp"

namespace parlavo::shell {

void apply_window_theme(DesktopParts& parts, settings::Theme theme) {
  if (!parts.host || !parts.host->exists("main")) return;
  switch (theme) {
    case settings::Theme::System:
      parts.host->set_theme(std::nullopt);
      break;
    case settings::Theme::Light:
      parts.host->set_theme(fw::Theme::Light);
      break;
    case settings::Theme::Dark:
      parts.host->set_theme(fw::Theme::Dark);
      break;
  }
  // Read back from the host rather than taken from the setting, because System does not say
  // whether the look is light or dark.
  apply_caption_colour_for(parts.host->theme() == fw::Theme::Light);
}

void apply_caption_colour_for(bool light) {
  log::get("parlavo_app_lib::title_bar")
      ->debug("Title bar colour not applied: the window manager draws the title bar ({})",
              light ? "0x00ECF2F5" : "0x00191C1D");
}

}  // namespace parlavo::shell
