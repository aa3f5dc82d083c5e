/*
 * Builds the command line of the tool: each register call adds its subcommands to one app, and
 * parsing then runs the callback of the chosen one. Two groups are added only when the build
 * defines their macro.
 */
#include <CLI/CLI.hpp>

#include "commands.hpp"

int main(int argc, char** argv) {
  CLI::App app{"parlavo-devtool: exercises Parlavo's capabilities from the shell"};
  app.require_subcommand(1);
  parlavo::devtool::register_vad_commands(app);
  parlavo::devtool::register_settings_commands(app);
  parlavo::devtool::register_pipeline_commands(app);
  parlavo::devtool::register_audio_commands(app);
  parlavo::devtool::register_models_commands(app);
  parlavo::devtool::register_transcription_commands(app);
  parlavo::devtool::register_recording_commands(app);
  parlavo::devtool::register_crash_commands(app);
  parlavo::devtool::register_hosted_commands(app);
  parlavo::devtool::register_shortcuts_commands(app);
  parlavo::devtool::register_tray_commands(app);
  parlavo::devtool::register_updater_commands(app);
  parlavo::devtool::register_dictation_commands(app);
  parlavo::devtool::register_dictate_sim_command(app);
  parlavo::devtool::register_dictionary_commands(app);
#ifdef PARLAVO_DEVTOOL_DISPATCH
  parlavo::devtool::register_dispatch_commands(app);
#endif
#ifdef PARLAVO_DEVTOOL_UI_HARNESS
  parlavo::devtool::register_ui_harness_command(app);
#endif
  // On a parse error, or a CLI::RuntimeError thrown by a callback, this macro returns from main
  // with that error's code; the line below is reached only on success.
  CLI11_PARSE(app, argc, argv);
  return 0;
}
