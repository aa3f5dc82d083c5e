#include "shell/desktop/startup_rules.hpp"

namespace parlavo::shell {

bool start_hidden(const HiddenStartInputs& inputs) {
  return (inputs.start_hidden_flag || inputs.start_hidden_setting) && inputs.show_tray_icon && !inputs.no_tray_flag &&
         inputs.tray_icon_present;
}

}  // namespace parlavo::shell
