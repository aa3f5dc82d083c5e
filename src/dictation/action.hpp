#pragma once
// The interface every hotkey binding's action implements, and the table from
// binding id to action that the shortcut handler and the coordinator consult.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace parlavo::dictation {

inline constexpr std::string_view kTranscribe = "transcribe";
inline constexpr std::string_view kTranscribeWithPostProcess = "transcribe_with_post_process";
inline constexpr std::string_view kCancel = "cancel";
inline constexpr std::string_view kCancelHeld = "cancel_held";
inline constexpr std::string_view kReplayLast = "replay_last";
inline constexpr std::string_view kCommandMode = "command_mode";
inline constexpr std::string_view kUndoCommand = "undo_command";
inline constexpr std::string_view kTest = "test";

bool is_dictation_binding(std::string_view binding_id);

// Shared by reference count and safe to call from any thread. An action with
// nothing to do on release keeps the empty stop.
class ShortcutAction {
 public:
  virtual ~ShortcutAction() = default;
  virtual void start(std::string_view binding_id, std::string_view hotkey) = 0;
  virtual void stop(std::string_view /*binding_id*/, std::string_view /*hotkey*/) {}
};

// Built once at start-up and never changed afterwards.
using ActionMap = std::map<std::string, std::shared_ptr<ShortcutAction>, std::less<>>;

std::shared_ptr<ShortcutAction> find_action(const ActionMap& map, std::string_view binding_id);

}  // namespace parlavo::dictation
