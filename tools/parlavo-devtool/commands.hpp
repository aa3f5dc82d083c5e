#pragma once

#include <CLI/CLI.hpp>

// Each capability area registers its subcommands here. A subcommand is a thin
// wrapper over the real code: it parses arguments, calls, prints.
namespace parlavo::devtool {

void register_vad_commands(CLI::App& app);
void register_settings_commands(CLI::App& app);
void register_pipeline_commands(CLI::App& app);
void register_audio_commands(CLI::App& app);
void register_models_commands(CLI::App& app);
void register_transcription_commands(CLI::App& app);
void register_recording_commands(CLI::App& app);
void register_crash_commands(CLI::App& app);
void register_hosted_commands(CLI::App& app);
void register_shortcuts_commands(CLI::App& app);
void register_tray_commands(CLI::App& app);
void register_updater_commands(CLI::App& app);
void register_dictation_commands(CLI::App& app);
void register_dictate_sim_command(CLI::App& app);
void register_dictionary_commands(CLI::App& app);
// Present when the build has the in-memory host (test builds).
void register_dispatch_commands(CLI::App& app);
// Present when the build has the GTK host and its stand-in pages (test builds).
void register_ui_harness_command(CLI::App& app);

}  // namespace parlavo::devtool
