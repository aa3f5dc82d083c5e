/*
 * Carries calls from the tray, the settings commands and the account gate to the other parts of
 * the running application, and holds the helpers that raise notice cards and bring the main window
 * forward. Some of those parts start later than their callers or are absent, so the adapters look
 * at the pointer or LateSlot when a call arrives. Where a part is missing, the call does nothing,
 * gives a neutral answer or returns an error, depending on what its caller can use. Events leave
 * through the application's event hub with a JSON payload.
 */
#include "shell/desktop/desktop_adapters.hpp"

#include <algorithm>

#include "framework/core/app.hpp"
#include "framework/gtk/gtk_host.hpp"
#include "framework/services/interfaces.hpp"
#include "framework/services/opener.hpp"
#include "managers/account/account_state.hpp"
#include "managers/audio/recording_manager.hpp"
#include "managers/model/model_manager.hpp"
#include "notices/notice_center.hpp"
#include "overlay/recording_overlay.hpp"
#include "platform/desktop.hpp"
#include "runtime/json.hpp"
#include "runtime/log.hpp"
#include "settings/settings_store.hpp"
#include "shell/desktop/desktop_windows.hpp"
#include "shell/desktop/portal_window_handle.hpp"
#include "shell/log_targets.hpp"
#include "shell/window_theme.hpp"
#include "shortcuts/shortcut_registry.hpp"
#include "tray/tray_icon.hpp"
#include "tray/tray_menu.hpp"
#include "updater/updater.hpp"

namespace parlavo::shell {
namespace {

constexpr std::string_view kMain = "main";
// The main window's title (main_window.cpp), by which KWin's list tells it.
constexpr std::string_view kMainTitle = "Parlavo";

// The payload of events that carry no data: the JSON word null, as an empty text would not be
// valid JSON.
fw::RawJson null_payload() { return fw::RawJson{"null"}; }

}  // namespace

notices::Notice card_of_request(const tray::NoticeRequest& request) {
  // Any level other than "info" becomes a warning, an unknown word included.
  const auto level = request.level == "info" ? notices::NoticeLevel::Info : notices::NoticeLevel::Warning;
  std::vector<std::pair<std::string, std::string>> values(request.values.begin(), request.values.end());
  auto card = notices::Notice::make(level, request.title_key, request.body_key, std::move(values));
  if (request.action) {
    if (const auto id = notices::action_from_name(*request.action)) {
      // An action without a label key is kept, with an empty key.
      card.action = notices::NoticeAction{*id, request.action_label_key.value_or("")};
    }
  }
  return card;
}

void raise_card(const LateSlot<notices::NoticeCenter>& notices, notices::Notice card) {
  // A center that exists but has not started is treated like a missing one.
  if (auto center = notices.get(); center && center->started()) center->raise(std::move(card));
}

// The result shares ownership of the desktop but holds the host as a plain pointer, so the host
// must outlive it.
MainWindowFront main_window_front(const DesktopParts& parts) { return {parts.host, parts.platform_desktop}; }

void show_main_window(const MainWindowFront& front) {
  if (!front.host) return;
  // The steps run in this order and stop at the first failure: a window that cannot be unminimized
  // is not shown, focused or raised either.
  for (auto step : {&fw::GtkHost::unminimize, &fw::GtkHost::show, &fw::GtkHost::focus}) {
    if (auto done = (front.host->*step)(kMain); !done) {
      app_log()->warn("the main window could not be shown: {}", done.error().message);
      return;
    }
  }
  // KWin on Wayland takes a window to the front only with a token of the
  // user's input, which a second start or the tray host's call lacks.
  if (front.desktop) {
    if (auto raised = front.desktop->raise_own_window(kMainTitle); !raised) {
      app_log()->warn("the main window could not be brought to the front: {}", raised.error().message);
    }
  }
}

// Needs `platform_desktop` to be set; it is used without a check.
void ask_for_simulated_keys(const DesktopParts& parts) {
  // A desktop that asks nobody (Plasma) gets the session at the first key,
  // as it shows the session's own indicator only from then on.
  if (!parts.platform_desktop->asks_for_keys_each_session()) return;
  auto* app = parts.app;
  // The callback holds the desktop weakly, since a shared pointer inside the desktop's own
  // callback could keep it alive. The plain `app` pointer is used only after that weak pointer has
  // been found alive. A granted request needs no further step; a refusal is posted so that the
  // card is raised on the main thread.
  parts.platform_desktop->start_keys(
      portal_window_handle(parts.host, kMain),
      [app, weak = std::weak_ptr<platform::Desktop>(parts.platform_desktop), notices = parts.notices](Status started) {
        // The desktop ends with the application; an answer after that
        // finds no main loop to post to.
        if (started || weak.expired()) return;
        (void)app->main_thread().post([notices] {
          raise_card(notices, notices::Notice::make(notices::NoticeLevel::Warning, "notice.keysRefusedTitle",
                                                    "notice.keysRefused"));
        });
      });
}

// --- settings effects ---

void DesktopSettingsEffects::apply_window_theme(settings::Theme theme) { apply_desktop_theme(host_, theme); }

// A change that comes before the overlay exists is dropped here.
void DesktopSettingsEffects::update_overlay_position() {
  if (auto overlay = overlay_.get()) overlay->update_overlay_position();
}

// `tray_` itself must not be null; only its menu and icon may still be missing.
void DesktopSettingsEffects::update_tray_menu(std::string_view language) {
  if (tray_->menu) tray_->menu->update_tray_menu(language);
}

void DesktopSettingsEffects::set_tray_visibility(bool visible) {
  if (tray_->icon) tray_->icon->set_tray_visibility(visible);
}

// --- tray ---

int DesktopTrayNeighbours::app_gate_mode() {
  // Without a gate the application counts as unlocked. The mode crosses as the plain number of the
  // AppMode value, so the receiver must use the same numbering.
  return parts_.gate ? static_cast<int>(parts_.gate->mode()) : static_cast<int>(account::AppMode::Unlocked);
}

Result<std::vector<std::string>> DesktopTrayNeighbours::list_input_devices() {
  // No recording manager means an empty list and success; an error is kept for a device query that
  // failed.
  if (!parts_.recording) return std::vector<std::string>{};
  auto devices = parts_.recording->available_microphones();
  if (!devices) return fail(devices.error());
  std::vector<std::string> names;
  names.reserve(devices->size());
  for (const auto& device : *devices) names.push_back(device.name);
  return names;
}

std::optional<std::string> DesktopTrayNeighbours::microphone_in_use() {
  if (!parts_.recording) return std::nullopt;
  return parts_.recording->current_microphone().device;
}

Status DesktopTrayNeighbours::apply_microphone_priority(const std::vector<std::string>& entries) {
  // Unlike the two queries above, a change cannot be carried out without the manager, so the
  // caller is told.
  if (!parts_.recording) return fail("the recording manager is not running");
  return parts_.recording->apply_microphone_priority(entries);
}

bool DesktopTrayNeighbours::a_local_model_is_installed() {
  if (!parts_.models) return false;
  const auto models = parts_.models->get_available_models();
  // One downloaded model is enough, whether or not it is the selected one; an empty list gives
  // false.
  return std::any_of(models.begin(), models.end(), [](const auto& m) { return m.is_downloaded; });
}

void DesktopTrayNeighbours::cancel_current_operation() {
  // Calling an empty std::function would throw, hence the test.
  if (parts_.cancel_current_operation) parts_.cancel_current_operation();
}

void DesktopTrayNeighbours::spawn_update_check(bool user_initiated) {
  // The updater comes after the tray, so a check asked for before then does nothing, even when the
  // user started it.
  if (auto updater = parts_.updater.get()) updater->spawn_update_check(user_initiated);
}

void DesktopTrayNeighbours::raise_notice(tray::NoticeRequest notice) {
  raise_card(parts_.notices, card_of_request(notice));
}

Status DesktopTrayNeighbours::emit_to_main_window(std::string_view event) {
  return parts_.app->events().emit_to(kMain, event, null_payload());
}

Status DesktopTrayNeighbours::emit_settings_changed() {
  return parts_.app->events().emit("settings-changed", null_payload());
}

Status DesktopTrayNeighbours::copy_to_clipboard(std::string text) {
  // The service is looked up at each call, so a desktop without a clipboard gives an error to
  // report.
  auto clipboard = parts_.app->state().try_get<fw::ClipboardService>();
  if (!clipboard) return fail("no clipboard on this desktop");
  return clipboard->write_text(std::move(text));
}

Status DesktopTrayNeighbours::open_url(std::string url) {
  auto opener = parts_.app->state().try_get<fw::Opener>();
  if (!opener) return fail("no opener on this desktop");
  return opener->open_url(url);
}

void DesktopTrayNeighbours::exit_app(int code) { parts_.app->exit(code); }

Status DesktopTrayWindows::hide(std::string_view label) {
  if (!host_) return fail("no windows");
  return host_->hide(label);
}

void DesktopTrayWindows::apply_caption_colour(std::string_view label, bool light) {
  // Other windows' labels are ignored. The shell:: prefix is needed: inside this class the plain
  // name finds the member, which hides the free function.
  if (label == kMain) shell::apply_caption_colour(light ? fw::Theme::Light : fw::Theme::Dark);
}

// --- account gate ---

bool DesktopGateServices::onboarding_completed() { return parts_.settings->get_settings().onboarding_completed; }

bool DesktopGateServices::shortcuts_initialised() {
  // False covers both a registry that does not exist yet and one that is not initialised.
  return parts_.shortcuts && parts_.shortcuts->shortcuts_initialised();
}

Result<std::vector<std::string>> DesktopGateServices::register_all_shortcuts() {
  if (!parts_.shortcuts) return fail("the hotkeys are not set up");
  // The keyboard implementation is read from the settings at each call and not remembered here;
  // unregister_all_shortcuts() does the same.
  return parts_.shortcuts->register_all_shortcuts(parts_.settings->get_settings().keyboard_implementation);
}

Status DesktopGateServices::init_shortcuts() {
  if (!parts_.shortcuts) return fail("the hotkeys are not set up");
  return parts_.shortcuts->init_shortcuts();
}

void DesktopGateServices::unregister_all_shortcuts() {
  // Without a registry there is nothing to unregister, so this is no error.
  if (parts_.shortcuts)
    parts_.shortcuts->unregister_all_shortcuts(parts_.settings->get_settings().keyboard_implementation);
}

bool DesktopGateServices::update_tray_menu() {
  // False tells the gate that no menu was redrawn, because the menu or the indicator is missing.
  if (!parts_.tray->menu || !parts_.tray->indicator) return false;
  parts_.tray->menu->update_tray_menu();
  return true;
}

Status DesktopGateServices::apply_microphone_mode() {
  // The gate comes before the managers, so a missing recording manager counts as success here,
  // unlike in apply_microphone_priority().
  if (!parts_.recording) return {};
  return parts_.recording->apply_microphone_mode();
}

Status DesktopGateServices::emit_gate_changed(account::DictationGate gate) {
  // RawJson takes finished JSON text, so the label is dumped as a JSON string first: a label abc
  // becomes "abc" with its quotes, where the bare word would not be valid JSON.
  return parts_.app->events().emit("account-gate-changed",
                                    fw::RawJson{nlohmann::json(std::string(account::label(gate))).dump()});
}

}  // namespace parlavo::shell
