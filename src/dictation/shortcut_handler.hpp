#pragma once
// The one entry of every hotkey event: the two dictation bindings go to the
// coordinator, every other binding straight to its action. Runs on whatever
// thread delivers the hotkey and never waits for the coordinator.

#include <functional>
#include <memory>
#include <string_view>

#include "dictation/action.hpp"
#include "dictation/coordinator.hpp"
#include "settings/app_settings.hpp"

namespace parlavo::dictation {

struct ShortcutHandlerDeps {
  std::function<settings::AppSettings()> read_settings;
  std::shared_ptr<const ActionMap> actions;
  // Absent until the application set-up has created it.
  std::function<std::shared_ptr<TranscriptionCoordinator>()> coordinator;
  std::function<bool()> is_recording;
};

void handle_shortcut_event(const ShortcutHandlerDeps& deps, std::string_view binding_id, std::string_view hotkey,
                           bool pressed);

}  // namespace parlavo::dictation
