#pragma once
// The actions behind every binding other than dictation: cancel, replay of
// the last dictation, command mode, undo of a command-mode edit and a test
// action; and the table that maps each binding id to its action.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "dictation/action.hpp"
#include "dictation/cancel.hpp"
#include "dictation/ui_ports.hpp"

namespace parlavo::dictation {

class CancelAction final : public ShortcutAction {
 public:
  explicit CancelAction(CancelDeps deps) : deps_(std::move(deps)) {}
  void start(std::string_view, std::string_view) override { cancel_current_operation(deps_); }

 private:
  CancelDeps deps_;
};

// Starts a task that runs the replay and returns at once.
class ReplayLastDictationAction final : public ShortcutAction {
 public:
  explicit ReplayLastDictationAction(std::function<void()> spawn_replay) : spawn_replay_(std::move(spawn_replay)) {}
  void start(std::string_view, std::string_view) override;

 private:
  std::function<void()> spawn_replay_;
};

// Runs the undo on a blocking worker without waiting for it.
class UndoCommandAction final : public ShortcutAction {
 public:
  explicit UndoCommandAction(std::function<void()> spawn_undo) : spawn_undo_(std::move(spawn_undo)) {}
  void start(std::string_view, std::string_view) override;

 private:
  std::function<void()> spawn_undo_;
};

class TestAction final : public ShortcutAction {
 public:
  explicit TestAction(std::string package_name) : package_name_(std::move(package_name)) {}
  void start(std::string_view binding_id, std::string_view hotkey) override;
  void stop(std::string_view binding_id, std::string_view hotkey) override;

 private:
  std::string package_name_;
};

enum class CommandRefusal { ProviderOff, SignInRequired };

class CommandModePorts {
 public:
  virtual ~CommandModePorts() = default;
  virtual bool post_process_enabled() = 0;
  // The sign-in gate; true when the device has no account state at all.
  virtual bool dictation_allowed() = 0;
  // Sets the command-mode flag, clears the scope and tells the overlay.
  virtual void enter_command_overlay_mode() = 0;
  // Works out the scope (selection or own text) on a thread of its own.
  virtual void start_scope_detection() = 0;
  virtual void unregister_cancel_binding() = 0;
  virtual void remove_mute() = 0;
  virtual void play_stop_sound() = 0;
  virtual std::uint64_t cancel_generation() = 0;
  virtual void spawn_command_run(std::string binding_id, std::uint64_t generation) = 0;
};

// Records a spoken instruction through the dictation start, and hands it to
// the command run on release. A start that was refused gets no stop work on
// release: there is no recording to run a command on.
class CommandModeAction final : public ShortcutAction {
 public:
  CommandModeAction(std::shared_ptr<CommandModePorts> ports, std::shared_ptr<DictationUi> ui,
                    std::shared_ptr<ShortcutAction> dictation_start)
      : ports_(std::move(ports)), ui_(std::move(ui)), dictation_(std::move(dictation_start)) {}
  void start(std::string_view binding_id, std::string_view hotkey) override;
  void stop(std::string_view binding_id, std::string_view hotkey) override;

 private:
  std::shared_ptr<CommandModePorts> ports_;
  std::shared_ptr<DictationUi> ui_;
  std::shared_ptr<ShortcutAction> dictation_;
  std::atomic<bool> accepted_{false};
};

const char* command_refusal_name(CommandRefusal refusal);

struct ActionMapParts {
  std::shared_ptr<ShortcutAction> transcribe;
  std::shared_ptr<ShortcutAction> transcribe_with_post_process;
  CancelDeps cancel;
  std::function<void()> spawn_replay;
  std::shared_ptr<ShortcutAction> command_mode;
  std::function<void()> spawn_undo;
  std::string package_name;
};

std::shared_ptr<const ActionMap> build_action_map(ActionMapParts parts);

}  // namespace parlavo::dictation
