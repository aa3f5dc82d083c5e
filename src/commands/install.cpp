#include "commands/install.hpp"

namespace parlavo::commands {

void install_commands(Dispatcher& dispatcher) {
  install_app_commands(dispatcher);
  install_settings_commands(dispatcher);
  install_history_commands(dispatcher);
  install_audio_commands(dispatcher);
}

}  // namespace parlavo::commands
