#pragma once
// update_tray_menu: the menu is never edited in place; each call reads the
// tray state, the settings, the gate and the devices afresh, builds the
// whole menu and puts it with the tooltip on the icon. Any thread.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/desktop/tray.hpp"
#include "tray/services.hpp"
#include "tray/tray_state.hpp"

namespace parlavo::settings {
class SettingsStore;
}

namespace parlavo::tray {

class TrayMenu {
 public:
  // `icon` may be null: the built menu is then dropped.
  TrayMenu(std::shared_ptr<TrayShared> shared, std::shared_ptr<settings::SettingsStore> settings,
           std::shared_ptr<TrayNeighbours> neighbours, std::shared_ptr<TrayIconHost> icon);

  // Builds the menu in `language`, or in `app_language` without one, and
  // sets it on the icon; the built menu is returned for tools and tests.
  std::vector<fw::MenuItem> update_tray_menu(std::optional<std::string_view> language = std::nullopt);
  std::string tray_tooltip();
  // Rebuilds the menu, then tells every window to reload the settings.
  void notify_settings_changed();

 private:
  std::shared_ptr<TrayShared> shared_;
  std::shared_ptr<settings::SettingsStore> settings_;
  std::shared_ptr<TrayNeighbours> neighbours_;
  std::shared_ptr<TrayIconHost> icon_;
};

}  // namespace parlavo::tray
