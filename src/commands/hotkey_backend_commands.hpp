#pragma once
// The hotkey-backend switch, key capture for the binding dialog, and the
// tray and on-device accelerator settings.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shortcuts/bindings_ports.hpp"
#include "commands/settings_effects.hpp"
#include "framework/core/window.hpp"
#include "framework/event/event_hub.hpp"
#include "runtime/error.hpp"
#include "settings/settings_store.hpp"

namespace parlavo::commands {

inline constexpr std::string_view kKeyCaptureEvent = "zindle-keys-event";

struct ImplementationChangeResult {
  bool success = true;
  std::vector<std::string> reset_bindings;

  bool operator==(const ImplementationChangeResult&) const = default;
  // Appends {"success":…,"reset_bindings":[…]}.
  void serialize(std::string& out) const;
};

// Takes every hotkey off the current backend and puts it on the chosen one
// ("zindle_keys" the hook library, anything else the framework's service).
// A hook library that cannot start leaves the framework's service holding
// the hotkeys and stored. Every completed switch announces settings-changed
// with the text as sent and the reset ids.
Result<ImplementationChangeResult> change_keyboard_implementation_setting(settings::SettingsStore& store,
                                                                          shortcuts::ShortcutManager& shortcuts,
                                                                          const shortcuts::HotkeyGate& gate,
                                                                          fw::EventHub& events,
                                                                          std::string_view implementation);
std::string get_keyboard_implementation(settings::SettingsStore& store);

// Key capture: the hook library reports every key event as
// zindle-keys-event until stopped.
Status start_zindle_keys_recording(settings::SettingsStore& store, shortcuts::ShortcutManager& shortcuts, fw::EventHub& events,
                                   std::string binding_id);
Status stop_zindle_keys_recording(settings::SettingsStore& store, shortcuts::ShortcutManager& shortcuts);
// Ends a running capture once the main window, whose dialog asked for it,
// is closed (the close hides or destroys it): nothing could stop the capture
// afterwards, and every later start would be refused as "Already recording".
void end_key_capture_on_window_event(shortcuts::ShortcutManager& shortcuts, const fw::WindowEvent& event);

void change_show_tray_icon_setting(settings::SettingsStore& store, SettingsEffects& effects, bool enabled);
// Both ask the recognition manager to load the model again on its next load.
void change_transcribe_accelerator_setting(settings::SettingsStore& store, const std::function<void()>& request_reload,
                                           settings::TranscribeAcceleratorSetting accelerator);
void change_transcribe_gpu_device(settings::SettingsStore& store, const std::function<void()>& request_reload,
                                  std::int32_t device);

}  // namespace parlavo::commands
