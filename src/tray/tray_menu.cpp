/*
 * Gathers the state, the gate mode, the settings and the microphones into a MenuInputs, has
 * build_tray_menu lay out the menu, and hands it with the tooltip to the icon.
 * notify_settings_changed runs the same rebuild before the windows are told, so a failed message
 * still leaves the menu up to date.
 */
#include "tray/tray_menu.hpp"

#include "runtime/log.hpp"
#include "settings/settings_store.hpp"
#include "tray/labels.hpp"
#include "tray/menu.hpp"

namespace parlavo::tray {

TrayMenu::TrayMenu(std::shared_ptr<TrayShared> shared, std::shared_ptr<settings::SettingsStore> settings,
                   std::shared_ptr<TrayNeighbours> neighbours, std::shared_ptr<TrayIconHost> icon)
    : shared_(std::move(shared)),
      settings_(std::move(settings)),
      neighbours_(std::move(neighbours)),
      icon_(std::move(icon)) {}

std::vector<fw::MenuItem> TrayMenu::update_tray_menu(std::optional<std::string_view> language) {
  // One read serves the whole build, and record has to outlive the labels_for call, which may get
  // a view into its app_language.
  const auto record = settings_->get_settings();
  MenuInputs in;
  in.state = shared_->state.get();
  in.gate_mode = neighbours_->app_gate_mode();
  in.microphone_priority = record.microphone_priority;
  in.selected_language = record.selected_language;
  in.recognition_mode = record.recognition_mode;
  const auto labels = tray_i18n::labels_for(language ? *language : std::string_view(record.app_language));
  // The devices only matter to the full shape.
  if (in.gate_mode != kGateSignInRequired && in.state == TrayIconState::Idle) {
    in.device_in_use = neighbours_->microphone_in_use();
    // A failed listing costs only the device list: the menu is still built and set.
    if (auto devices = neighbours_->list_input_devices()) {
      in.devices = std::move(*devices);
    } else {
      log::get("parlavo_app_lib::tray")
          ->warn("Could not list the microphones for the tray menu: {}", devices.error().message);
    }
  }
  auto menu = build_tray_menu(in, labels);
  if (icon_) {
    (void)icon_->set_menu(menu);  // a refused menu leaves the old one; nothing to do about it
    (void)icon_->set_tooltip(tray_tooltip());
  }
  return menu;
}

std::string TrayMenu::tray_tooltip() {
  const bool watching = shared_->field_watches.any();
  // The waiting tooltip is English whatever app_language says, so the settings are read only while
  // a watch runs. The tray:: prefix is needed because the plain name would find this member
  // function.
  if (!watching) return tray::tray_tooltip(false, tray_i18n::labels_for("en"));
  return tray::tray_tooltip(true, tray_i18n::labels_for(settings_->get_settings().app_language));
}

void TrayMenu::notify_settings_changed() {
  update_tray_menu();
  if (auto sent = neighbours_->emit_settings_changed(); !sent) {
    log::get("parlavo_app_lib")->warn("Could not tell the window that a setting changed: {}", sent.error().message);
  }
}

}  // namespace parlavo::tray
