#pragma once
// Two decisions of the start-up: whether the main window stays hidden, and
// what to do about a speaker mute that an earlier run left applied.

#include <functional>
#include <optional>

#include "runtime/error.hpp"
#include "settings/voice_styles.hpp"

namespace parlavo::shell {

struct HiddenStartInputs {
  bool start_hidden_flag = false;     // --start-hidden
  bool start_hidden_setting = false;  // start_hidden
  bool show_tray_icon = false;        // show_tray_icon
  bool no_tray_flag = false;          // --no-tray
  bool tray_icon_present = false;     // the tray icon was created and a tray host shows it
};

// The main window stays hidden only when a hidden start was asked for and the
// tray icon is there to bring it back.
bool start_hidden(const HiddenStartInputs& inputs);

enum class MuteRecovery { Nothing, LeaveMuted, Unmute };

// What a mute marker found at start asks for.
MuteRecovery mute_recovery_for(const std::optional<settings::PendingMuteRestore>& marker);

struct MuteRecoveryOutlets {
  // The default output's mute; its answer is not looked at.
  std::function<bool(bool)> set_default_output_mute;
  // Writes the marker into the settings at once.
  std::function<Status(std::optional<settings::PendingMuteRestore>)> set_pending_mute_restore;
};

// Heals a mute left behind: unmutes the output unless it was muted before the
// dictation muted it, logs which, and clears the marker.
MuteRecovery plan_mute_recovery(const std::optional<settings::PendingMuteRestore>& marker,
                                const MuteRecoveryOutlets& outlets);

}  // namespace parlavo::shell
