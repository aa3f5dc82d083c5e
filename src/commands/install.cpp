/*
 * Binds the whole command table by calling each area's installer once on the same dispatcher; the
 * rows themselves and the state they need are handled in those installers.
 */
#include "commands/install.hpp"

namespace parlavo::commands {

void install_commands(Dispatcher& dispatcher) {
  install_app_commands(dispatcher);
  install_folder_commands(dispatcher);
  install_settings_commands(dispatcher);
  install_account_commands(dispatcher);
  install_history_commands(dispatcher);
  install_audio_commands(dispatcher);
  install_recording_commands(dispatcher);
  install_model_commands(dispatcher);
  install_diagnostics_commands(dispatcher);
  install_rank_commands(dispatcher);
  install_updater_commands(dispatcher);
  install_dictionary_commands(dispatcher);
}

}  // namespace parlavo::commands
