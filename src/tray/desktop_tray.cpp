/*
 * Builds the tray's parts in the order they depend on each other: shared state, indicator, menu,
 * icon, then actions. Clicks travel from the indicator through a slot to the actions, and the slot
 * is filled only after the actions exist. Once all parts are wired, the first picture and menu are
 * set and the icon is hidden if asked. The parts hold each other by shared pointers, and the
 * returned struct hands them to the caller.
 */
#include "tray/desktop_tray.hpp"

#include "platform/desktop.hpp"
#include "runtime/log.hpp"
#include "settings/settings_store.hpp"
#include "tray/indicator_host.hpp"

namespace parlavo::tray {

DesktopTray start_desktop_tray(fw::MainThread& main, DesktopTrayConfig config) {
  DesktopTray tray;
  tray.shared = std::make_shared<TrayShared>();
  // The click handler reaches the actions, which exist only once the icon
  // does; a click cannot come before the menu is set below.
  // Held weakly: the icon's handler must not keep the actions alive.
  auto actions_slot = std::make_shared<std::weak_ptr<TrayActions>>();
  fw::TrayOptions options;
  options.id = "parlavo";
  options.tooltip = "Parlavo";
  // The lambda holds the slot by value, so the slot outlives this function. lock() gives null
  // before the slot is filled and after the actions are gone, and the click is then dropped;
  // otherwise it keeps the actions alive until the call returns.
  options.on_menu = [actions_slot](std::string_view id) {
    if (const auto actions = actions_slot->lock()) actions->on_tray_menu_event(id);
  };
  options.system_tray_present = platform::Desktop::xembed_tray_present;
  // Stays null when the indicator cannot be created, and the menu and the icon are both handed
  // that null host. Start-up carries on after logging the error.
  std::shared_ptr<TrayIconHost> host;
  if (auto created = fw::AppIndicatorTray::create(main, std::move(options))) {
    tray.indicator = std::move(*created);
    // The host shares the indicator with the returned struct, so both refer to the same tray.
    host = std::make_shared<IndicatorIconHost>(tray.indicator);
  } else {
    log::get("parlavo_app_lib::tray")->error("Failed to create the tray icon: {}", created.error().message);
  }
  tray.menu = std::make_shared<TrayMenu>(tray.shared, config.settings, config.neighbours, host);
  tray.icon = std::make_shared<TrayIcon>(TrayIconConfig{.shared = tray.shared,
                                                        .menu = tray.menu,
                                                        .icon = host,
                                                        .theme = config.theme,
                                                        .mask = config.mask,
                                                        .windows = config.windows,
                                                        .clear_start_window = config.clear_start_window,
                                                        .resource_dir = config.resource_dir});
  // Comes after the menu, because the actions call the menu's notify_settings_changed once they
  // have changed a setting.
  tray.actions = std::make_shared<TrayActions>(TrayActionsConfig{.settings = config.settings,
                                                                 .neighbours = config.neighbours,
                                                                 .menu = tray.menu,
                                                                 .history_db = config.history_db,
                                                                 .help_base = config.help_base});
  *actions_slot = tray.actions;
  tray.icon->refresh_tray_icon();  // the waiting picture for the current theme
  tray.menu->update_tray_menu();
  // The command line's wish is tested first and wins: with no_tray set, the stored setting is not
  // even read.
  if (config.no_tray || !config.settings->get_settings().show_tray_icon) tray.icon->set_tray_visibility(false);
  return tray;
}

}  // namespace parlavo::tray
