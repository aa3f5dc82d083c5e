#pragma once
// Binding every built command body to its row. Each area registers its own.

#include "commands/dispatcher.hpp"

namespace parlavo::commands {

void install_commands(Dispatcher& dispatcher);

// Windows, notices and application information.
void install_app_commands(Dispatcher& dispatcher);

// Microphones and output devices.
void install_audio_commands(Dispatcher& dispatcher);

// The data, log and recordings folders and the third-party notices.
void install_folder_commands(Dispatcher& dispatcher);

// The recording manager's microphone checks, level preview and test sound.
void install_recording_commands(Dispatcher& dispatcher);

// The on-device models and recognition tiers.
void install_model_commands(Dispatcher& dispatcher);

// The account: status, gate, sign-in and sign-out, deletion.
void install_account_commands(Dispatcher& dispatcher);

// The dictation history.
void install_history_commands(Dispatcher& dispatcher);

// The account's monthly rank.
void install_rank_commands(Dispatcher& dispatcher);

// Settings, bindings, the hotkey backend and key capture.
void install_settings_commands(Dispatcher& dispatcher);

// The personal and shared dictionary.
void install_dictionary_commands(Dispatcher& dispatcher);

// Crash reports and support messages.
void install_diagnostics_commands(Dispatcher& dispatcher);
// The update check, stash and install.
void install_updater_commands(Dispatcher& dispatcher);

}  // namespace parlavo::commands
