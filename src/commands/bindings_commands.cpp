/*
 * Looks up what an id stands for and hands the result to the shortcut manager, which does the work
 * on the key string. Changing and resetting pass the gate's present answer along as a flag and
 * leave the decision to the manager, while resuming asks the gate itself and suspending does not
 * ask it.
 */
#include "commands/bindings_commands.hpp"

#include <fmt/format.h>

#include "commands/log_targets.hpp"
#include "runtime/json.hpp"
#include "runtime/log.hpp"

namespace parlavo::commands {

namespace {

// The bindings map is copied out of the settings and the answer is a copy too, so a caller may
// keep it while the store changes.
std::optional<settings::ShortcutBinding> stored_binding(settings::SettingsStore& store, std::string_view id) {
  auto bindings = store.get_settings().bindings;
  const auto it = bindings.find(std::string(id));
  if (it == bindings.end()) return std::nullopt;
  return it->second;
}

}  // namespace

Result<shortcuts::BindingResponse> change_binding(shortcuts::ShortcutManager& shortcuts, const shortcuts::HotkeyGate& gate, std::string_view id,
                                       std::string_view binding) {
  return shortcuts.set_binding(id, binding, gate.hotkeys_allowed());
}

Result<shortcuts::BindingResponse> reset_binding(settings::SettingsStore& store, shortcuts::ShortcutManager& shortcuts,
                                      const shortcuts::HotkeyGate& gate, std::string_view id) {
  std::string key;
  const auto defaults = settings::default_bindings();
  // The built-in table comes first: an id found in both places resets to the built-in default, and
  // the stored default serves ids the table lacks.
  if (const auto it = defaults.find(std::string(id)); it != defaults.end()) {
    key = it->second.default_binding;
  } else if (auto stored = stored_binding(store, id)) {
    key = stored->default_binding;
  } else {
    return fail(fmt::format("No binding with id '{}'", id));
  }
  // The default goes through the manager with the keyboard implementation now in the settings; the
  // string that comes back is the one set.
  const auto backend = store.get_settings().keyboard_implementation;
  key = shortcuts.binding_for_implementation(id, key, backend);
  return shortcuts.set_binding(id, key, gate.hotkeys_allowed());
}

Status suspend_binding(settings::SettingsStore& store, shortcuts::ShortcutManager& shortcuts, std::string_view id) {
  auto binding = stored_binding(store, id);
  if (!binding) return {};
  auto done = shortcuts.unregister_binding(*binding);
  // Logged here and still returned, so the caller sees the failure as well.
  if (!done) shortcut_log()->error("suspend_binding error for id '{}': {}", id, done.error().message);
  return done;
}

Status resume_binding(settings::SettingsStore& store, shortcuts::ShortcutManager& shortcuts, const shortcuts::HotkeyGate& gate,
                      std::string_view id) {
  auto binding = stored_binding(store, id);
  // Behind a closed gate the binding stays off until the gate registers
  // every binding.
  if (!binding || !gate.hotkeys_allowed()) return {};
  auto done = shortcuts.register_binding(*binding);
  if (!done) shortcut_log()->error("resume_binding error for id '{}': {}", id, done.error().message);
  return done;
}

}  // namespace parlavo::commands
