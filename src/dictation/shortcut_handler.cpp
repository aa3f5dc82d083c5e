/*
 * Routes one hotkey event by its binding id. Dictation bindings are forwarded along with the
 * current push-to-talk and double-tap settings; other ids are looked up in the action map, started
 * on press and stopped on release, with cancel as a special case. When the coordinator or the
 * action is missing, the event is logged and dropped.
 */
#include "dictation/shortcut_handler.hpp"

#include "runtime/log.hpp"

namespace parlavo::dictation {

namespace {
auto shortcut_handler_log() { return log::get("parlavo_app_lib::shortcut::handler"); }
}  // namespace

void handle_shortcut_event(const ShortcutHandlerDeps& deps, std::string_view binding_id, std::string_view hotkey,
                           bool pressed) {
  auto settings = deps.read_settings();
  if (is_dictation_binding(binding_id)) {
    // An unset getter and a getter that returns null end in the same warning.
    auto coordinator = deps.coordinator ? deps.coordinator() : nullptr;
    if (!coordinator) {
      shortcut_handler_log()->warn("TranscriptionCoordinator is not initialized");
      return;
    }
    coordinator->send_input(binding_id, hotkey, pressed, settings.push_to_talk,
                            settings.hands_free_double_tap_enabled);
    return;
  }
  // The held form of cancel is folded into kCancel, so the lookup and the press check below see a
  // single id.
  std::string_view id = binding_id == kCancelHeld ? kCancel : binding_id;
  auto action = deps.actions ? find_action(*deps.actions, id) : nullptr;
  if (!action) {
    shortcut_handler_log()->warn("No action defined in ACTION_MAP for shortcut ID '{}'. Shortcut: '{}', Pressed: {}",
                                 id, hotkey, pressed);
    return;
  }
  if (id == kCancel) {
    // The cancel key does nothing outside a recording, and its release never.
    if (pressed && deps.is_recording && deps.is_recording()) action->start(id, hotkey);
    return;
  }
  if (pressed) {
    action->start(id, hotkey);
  } else {
    action->stop(id, hotkey);
  }
}

}  // namespace parlavo::dictation
