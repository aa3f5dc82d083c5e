/*
 * Carries out the shortcut actions and builds the table that finds them. Replay and undo only call
 * the function they were given, while command mode keeps state between press and release: `start`
 * passes two gates and sets `accepted_`, and `stop` does its work only if it can take that flag
 * back. `build_action_map` moves its parts into a table that callers receive as const.
 */
#include "dictation/actions.hpp"

#include "dictation/log_targets.hpp"
#include "runtime/log.hpp"

namespace parlavo::dictation {

const char* command_refusal_name(CommandRefusal refusal) {
  return refusal == CommandRefusal::ProviderOff ? "ProviderOff" : "SignInRequired";
}

void ReplayLastDictationAction::start(std::string_view, std::string_view) { spawn_replay_(); }

void UndoCommandAction::start(std::string_view, std::string_view) {
  actions_log()->info("Command mode: undo requested");
  spawn_undo_();
}

void TestAction::start(std::string_view binding_id, std::string_view hotkey) {
  actions_log()->info("Shortcut ID '{}': Started - {} (App: {})", binding_id, hotkey, package_name_);
}

void TestAction::stop(std::string_view binding_id, std::string_view hotkey) {
  actions_log()->info("Shortcut ID '{}': Stopped - {} (App: {})", binding_id, hotkey, package_name_);
}

// The provider gate is asked first, so when both gates would refuse, the user sees the provider
// notice alone.
void CommandModeAction::start(std::string_view binding_id, std::string_view hotkey) {
  std::optional<CommandRefusal> refusal;
  if (!ports_->post_process_enabled()) {
    refusal = CommandRefusal::ProviderOff;
  } else if (!ports_->dictation_allowed()) {
    refusal = CommandRefusal::SignInRequired;
  }
  if (refusal) {
    accepted_ = false;
    actions_log()->debug("Command mode not started: {}", command_refusal_name(*refusal));
    if (*refusal == CommandRefusal::ProviderOff) {
      ui_->raise_notice(
          Notice{NoticeLevel::Warning, "notice.commandFailedTitle", "notice.commandProviderOff", {}, {}, {}});
    } else {
      ui_->raise_notice(sign_in_required_notice());
    }
    return;
  }
  accepted_ = true;
  // This clears the scope, so it has to come before `start_scope_detection`, whose result it could
  // otherwise wipe.
  ports_->enter_command_overlay_mode();
  dictation_->start(binding_id, hotkey);
  ports_->start_scope_detection();
}

void CommandModeAction::stop(std::string_view binding_id, std::string_view) {
  // Reading and clearing in one step means an accepted start is stopped once; a second release
  // finds false and leaves.
  if (!accepted_.exchange(false)) {
    actions_log()->debug("Command mode: release after a refused start; nothing to stop");
    return;
  }
  actions_log()->debug("Command mode: stop entered");
  ports_->unregister_cancel_binding();
  ui_->set_tray(TrayState::Transcribing);
  ui_->show_overlay(OverlayShow::Transcribing);
  // The mute comes off before the stop sound is queued, or it could silence that sound.
  ports_->remove_mute();
  actions_log()->debug("Command mode: mute lifted");
  ports_->play_stop_sound();
  actions_log()->debug("Command mode: stop sound queued");
  // The binding id is copied because the view may not outlive this call, while the run goes on
  // after it.
  ports_->spawn_command_run(std::string(binding_id), ports_->cancel_generation());
}

std::shared_ptr<const ActionMap> build_action_map(ActionMapParts parts) {
  auto map = std::make_shared<ActionMap>();
  (*map)[std::string(kTranscribe)] = std::move(parts.transcribe);
  (*map)[std::string(kTranscribeWithPostProcess)] = std::move(parts.transcribe_with_post_process);
  (*map)[std::string(kCancel)] = std::make_shared<CancelAction>(std::move(parts.cancel));
  (*map)[std::string(kReplayLast)] = std::make_shared<ReplayLastDictationAction>(std::move(parts.spawn_replay));
  (*map)[std::string(kCommandMode)] = std::move(parts.command_mode);
  (*map)[std::string(kUndoCommand)] = std::make_shared<UndoCommandAction>(std::move(parts.spawn_undo));
  (*map)[std::string(kTest)] = std::make_shared<TestAction>(std::move(parts.package_name));
  // Parts passed in as null lose their entry here, so code that walks the table meets no null
  // action.
  std::erase_if(*map, [](const auto& entry) { return entry.second == nullptr; });
  return map;
}

}  // namespace parlavo::dictation
