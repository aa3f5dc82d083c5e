#include "shell/desktop/startup_rules.hpp"

namespace parlavo::shell {

// Splits the decision in two: this test uses flags and settings alone, and start_hidden adds
// whether the icon is really present.
bool hidden_start_asked(const HiddenStartInputs& inputs) {
  return (inputs.start_hidden_flag || inputs.start_hidden_setting) && inputs.show_tray_icon && !inputs.no_tray_flag;
}

bool start_hidden(const HiddenStartInputs& inputs) { return hidden_start_asked(inputs) && inputs.tray_icon_present; }

}  // namespace parlavo::shell
