#pragma once
// A decision of the start-up: whether the main window stays hidden.

namespace parlavo::shell {

struct HiddenStartInputs {
  bool start_hidden_flag = false;     // --start-hidden
  bool start_hidden_setting = false;  // start_hidden
  bool show_tray_icon = false;        // show_tray_icon
  bool no_tray_flag = false;          // --no-tray
  bool tray_icon_present = false;     // the tray icon was created and a tray host shows it
};

// A hidden start was asked for, with a tray icon to come back by.
bool hidden_start_asked(const HiddenStartInputs& inputs);

// The main window stays hidden only when a hidden start was asked for and the
// tray icon is there to bring it back.
bool start_hidden(const HiddenStartInputs& inputs);

}  // namespace parlavo::shell
