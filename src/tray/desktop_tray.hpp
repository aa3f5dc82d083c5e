#pragma once
// The tray as the shell sets it up at start: the icon on the framework's
// AppIndicator tray (tooltip "Parlavo", the waiting picture for the current
// theme, the menu's clicks to on_tray_menu_event), the first menu, and the
// icon hidden when the setting or the command line asks. When the icon
// cannot be created there is no icon: the state, the menu logic and the
// actions work all the same.

#include <filesystem>
#include <memory>
#include <string>

#include "framework/core/main_thread.hpp"
#include "framework/desktop/tray.hpp"
#include "tray/tray_actions.hpp"
#include "tray/tray_icon.hpp"
#include "tray/tray_menu.hpp"

namespace parlavo::tray {

struct DesktopTrayConfig {
  std::shared_ptr<settings::SettingsStore> settings;
  std::shared_ptr<TrayNeighbours> neighbours;
  std::shared_ptr<SystemTheme> theme;
  std::shared_ptr<MenuKeyMask> mask;
  std::shared_ptr<TrayWindows> windows;
  std::function<void()> clear_start_window;
  std::filesystem::path resource_dir;
  std::filesystem::path history_db;
  std::string help_base;
  bool no_tray = false;  // the command line asked for no tray
};

struct DesktopTray {
  std::shared_ptr<TrayShared> shared;
  std::shared_ptr<fw::AppIndicatorTray> indicator;  // null when it could not be created
  std::shared_ptr<TrayMenu> menu;
  std::shared_ptr<TrayIcon> icon;
  std::shared_ptr<TrayActions> actions;
};

// On the main thread of `main`, which outlives the tray.
DesktopTray start_desktop_tray(fw::MainThread& main, DesktopTrayConfig config);

}  // namespace parlavo::tray
