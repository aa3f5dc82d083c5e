#pragma once
// The binding commands of the hotkey settings: give a binding a new key
// string, put it back to its default, and take it off the keyboard (or put
// it back) while the user records a new combination. Validating,
// registering and storing belong to the shortcut manager; registering
// happens only when the account gate allows hotkeys, otherwise the key
// string is stored for the gate to register later.

#include <string_view>

#include "shortcuts/bindings_ports.hpp"
#include "runtime/error.hpp"
#include "settings/settings_store.hpp"

namespace parlavo::commands {

Result<shortcuts::BindingResponse> change_binding(shortcuts::ShortcutManager& shortcuts, const shortcuts::HotkeyGate& gate, std::string_view id,
                                       std::string_view binding);
Result<shortcuts::BindingResponse> reset_binding(settings::SettingsStore& store, shortcuts::ShortcutManager& shortcuts,
                                      const shortcuts::HotkeyGate& gate, std::string_view id);
// An unknown id answers success and does nothing; neither writes settings.
Status suspend_binding(settings::SettingsStore& store, shortcuts::ShortcutManager& shortcuts, std::string_view id);
Status resume_binding(settings::SettingsStore& store, shortcuts::ShortcutManager& shortcuts, const shortcuts::HotkeyGate& gate,
                      std::string_view id);

}  // namespace parlavo::commands
