#pragma once
// The tray menu as a plain tree, built from a snapshot of what it shows: the
// sign-in shape while the account gate asks for a sign-in, the busy shape
// while a dictation runs, else the full shape with its three submenus. No
// platform call happens here.

#include <optional>
#include <string>
#include <vector>

#include "framework/desktop/tray.hpp"
#include "settings/app_settings.hpp"
#include "tray/labels.hpp"
#include "tray/tray_state.hpp"

namespace parlavo::tray {

inline constexpr int kGateSignInRequired = 2;

struct MenuInputs {
  TrayIconState state = TrayIconState::Idle;
  int gate_mode = 1;  // the account gate: 0 first run, 1 open, 2 sign-in required
  std::vector<std::string> microphone_priority;
  std::string selected_language = "auto";
  settings::RecognitionMode recognition_mode = settings::RecognitionMode::Local;
  // The input devices by name, in listing order (empty when the listing failed).
  std::vector<std::string> devices;
  // The device recording would use now, when known.
  std::optional<std::string> device_in_use;
};

std::vector<fw::MenuItem> build_tray_menu(const MenuInputs& inputs, const TrayLabels& labels);

// "Parlavo", or "Parlavo\n<learning>" while a field watch runs.
std::string tray_tooltip(bool field_watch_running, const TrayLabels& labels);

// One line for tools and tests: ids joined by ",", separators as "-",
// checked items with a trailing "*", submenus followed by "[…]".
std::string menu_shape(const std::vector<fw::MenuItem>& items);

}  // namespace parlavo::tray
