/*
 * Turns a tray state into its fixed name and back, with name() as the one table for both
 * directions.
 */
#include "tray/tray_state.hpp"

namespace parlavo::tray {

std::string_view name(TrayIconState state) {
  switch (state) {
    case TrayIconState::Idle:
      return "Idle";
    case TrayIconState::Recording:
      return "Recording";
    case TrayIconState::Transcribing:
      return "Transcribing";
  }
  return "Idle";
}

std::optional<TrayIconState> tray_state_from_name(std::string_view text) {
  // A new state must be added to this list too, or its name gives nullopt.
  for (const auto state : {TrayIconState::Idle, TrayIconState::Recording, TrayIconState::Transcribing}) {
    if (text == name(state)) return state;
  }
  return std::nullopt;
}

}  // namespace parlavo::tray
