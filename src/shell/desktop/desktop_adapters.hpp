#pragma once
// The running application as the subsystems see it: each adapter implements
// one subsystem's view of its neighbours, built from the parts it uses.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app_state.hpp"
#include "commands/settings_effects.hpp"
#include "managers/account/app_gate.hpp"
#include "notices/notice.hpp"
#include "shell/desktop/desktop_parts.hpp"
#include "tray/desktop_tray.hpp"
#include "tray/services.hpp"
#include "tray/tray_icon.hpp"

namespace parlavo::shell {

// A tray or updater notice request as a notice card; an action whose id
// names no action is left off.
notices::Notice card_of_request(const tray::NoticeRequest& request);

// Hands a card to the notice worker; a card raised before the worker runs
// is dropped, as the card queue does not exist yet.
void raise_card(const LateSlot<notices::NoticeCenter>& notices, notices::Notice card);

// The main window's host and the desktop, which brings it to the front
// where the host alone cannot.
struct MainWindowFront {
  fw::GtkHost* host = nullptr;
  std::shared_ptr<platform::Desktop> desktop;
};
MainWindowFront main_window_front(const DesktopParts& parts);

// Restores, shows and focuses the main window; failures are logged.
void show_main_window(const MainWindowFront& front);
// Asks a desktop that asks the user (GNOME) for its simulated keyboard,
// over the main window when it is shown (the question is then that
// window's dialog); a refusal raises a card that says what to do.
void ask_for_simulated_keys(const DesktopParts& parts);

class DesktopMainWindowShower final : public commands::MainWindowShower {
 public:
  explicit DesktopMainWindowShower(MainWindowFront front) : front_(std::move(front)) {}
  void show_main_window() override { shell::show_main_window(front_); }

 private:
  MainWindowFront front_;
};

// The help item's routine of the tray; the tray exists from the setup's
// tray step on, before any page runs.
class DesktopHelpPage final : public commands::HelpPage {
 public:
  explicit DesktopHelpPage(std::shared_ptr<const tray::DesktopTray> tray) : tray_(std::move(tray)) {}
  void open_help_page() override {
    if (tray_->actions) tray_->actions->open_help_page();
  }

 private:
  std::shared_ptr<const tray::DesktopTray> tray_;
};

class DesktopSettingsEffects final : public commands::SettingsEffects {
 public:
  DesktopSettingsEffects(fw::GtkHost* host, LateSlot<overlay::RecordingOverlay> overlay,
                         std::shared_ptr<const tray::DesktopTray> tray)
      : host_(host), overlay_(std::move(overlay)), tray_(std::move(tray)) {}
  void apply_window_theme(settings::Theme theme) override;
  void update_overlay_position() override;
  void update_tray_menu(std::string_view language) override;
  void set_tray_visibility(bool visible) override;

 private:
  fw::GtkHost* host_;
  LateSlot<overlay::RecordingOverlay> overlay_;
  std::shared_ptr<const tray::DesktopTray> tray_;
};

// What the tray reaches beyond itself; the updater and the notice worker
// come after the tray.
struct TrayNeighbourParts {
  fw::App* app = nullptr;
  MainWindowFront front;
  std::shared_ptr<account::AppGate> gate;
  std::shared_ptr<recording::AudioRecordingManager> recording;
  std::shared_ptr<model::ModelManager> models;
  LateSlot<updater::Updater> updater;
  LateSlot<notices::NoticeCenter> notices;
  std::function<void()> cancel_current_operation;
};

class DesktopTrayNeighbours final : public tray::TrayNeighbours {
 public:
  explicit DesktopTrayNeighbours(TrayNeighbourParts parts) : parts_(std::move(parts)) {}

  int app_gate_mode() override;
  Result<std::vector<std::string>> list_input_devices() override;
  std::optional<std::string> microphone_in_use() override;
  Status apply_microphone_priority(const std::vector<std::string>& entries) override;
  bool a_local_model_is_installed() override;
  void cancel_current_operation() override;
  void spawn_update_check(bool user_initiated) override;
  void raise_notice(tray::NoticeRequest notice) override;
  void show_main_window() override { shell::show_main_window(parts_.front); }
  Status emit_to_main_window(std::string_view event) override;
  Status emit_settings_changed() override;
  Status copy_to_clipboard(std::string text) override;
  Status open_url(std::string url) override;
  void exit_app(int code) override;

 private:
  TrayNeighbourParts parts_;
};

class DesktopTrayWindows final : public tray::TrayWindows {
 public:
  explicit DesktopTrayWindows(fw::GtkHost* host) : host_(host) {}
  Status hide(std::string_view label) override;
  void apply_caption_colour(std::string_view label, bool light) override;

 private:
  fw::GtkHost* host_;
};

// The account gate's view of the hotkeys, the tray, the microphone and the
// windows; the gate comes before the hotkeys and the managers.
struct GateServiceParts {
  fw::App* app = nullptr;
  std::shared_ptr<settings::SettingsStore> settings;
  LateSlot<shortcuts::ShortcutRegistry> shortcuts;
  std::shared_ptr<const tray::DesktopTray> tray;
  LateSlot<recording::AudioRecordingManager> recording;
};

class DesktopGateServices final : public account::GateServices {
 public:
  explicit DesktopGateServices(GateServiceParts parts) : parts_(std::move(parts)) {}

  bool onboarding_completed() override;
  bool shortcuts_initialised() override;
  Result<std::vector<std::string>> register_all_shortcuts() override;
  Status init_shortcuts() override;
  void unregister_all_shortcuts() override;
  bool update_tray_menu() override;
  Status apply_microphone_mode() override;
  Status emit_gate_changed(account::DictationGate gate) override;

 private:
  GateServiceParts parts_;
};

}  // namespace parlavo::shell
