/*
 * Decides from plain inputs how a start proceeds. The window rule is a pure function; the mute
 * rule is split into mute_recovery_for, which only chooses, and plan_mute_recovery, which acts on
 * the choice through the outlets and returns it.
 */
#include "shell/startup_rules.hpp"

#include "runtime/log.hpp"

namespace parlavo::shell {
namespace {

std::string_view describe(std::optional<bool> value) {
  if (!value) return "unknown";
  return *value ? "true" : "false";
}

}  // namespace

bool start_hidden(const HiddenStartInputs& inputs) {
  return (inputs.start_hidden_flag || inputs.start_hidden_setting) && inputs.show_tray_icon && !inputs.no_tray_flag &&
         inputs.tray_icon_present;
}

MuteRecovery mute_recovery_for(const std::optional<settings::PendingMuteRestore>& marker) {
  if (!marker) return MuteRecovery::Nothing;
  // An unknown earlier state counts as not muted: only a recorded true leaves the output muted, so
  // an empty previous_muted gives Unmute.
  return marker->previous_muted == true ? MuteRecovery::LeaveMuted : MuteRecovery::Unmute;
}

MuteRecovery plan_mute_recovery(const std::optional<settings::PendingMuteRestore>& marker,
                                const MuteRecoveryOutlets& outlets) {
  const MuteRecovery plan = mute_recovery_for(marker);
  if (plan == MuteRecovery::Nothing) return plan;
  auto logger = log::get("parlavo_app_lib::managers::audio");
  if (plan == MuteRecovery::LeaveMuted) {
    logger->info(
        "The last run ended while its recording mute was still applied, but the output was already muted before it; "
        "leaving it muted");
  } else {
    logger->warn(
        "The last run ended while its recording mute was still applied; unmuting the default output again (marker: "
        "PendingMuteRestore {{ previous_muted: {} }})",
        describe(marker->previous_muted));
    outlets.set_default_output_mute(false);
  }
  // Clearing comes after the unmute: if the process ends between the two, the marker is still
  // there and the next start can try again.
  if (auto cleared = outlets.set_pending_mute_restore(std::nullopt); !cleared)
    logger->warn("the mute marker could not be cleared: {}", cleared.error().message);
  return plan;
}

}  // namespace parlavo::shell
