#include "commands/bindings_commands.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/log_targets.hpp"
#include "runtime/log.hpp"

namespace parlavo::commands {

namespace {

std::optional<settings::ShortcutBinding> stored_binding(settings::SettingsStore& store, std::string_view id) {
  auto bindings = store.get_settings().bindings;
  const auto it = bindings.find(std::string(id));
  if (it == bindings.end()) return std::nullopt;
  return it->second;
}

}  // namespace

void BindingResponse::serialize(std::string& out) const {
  out += R"({"success":)";
  out += success ? "true" : "false";
  out += R"(,"binding":)";
  if (binding) {
    binding->serialize(out);
  } else {
    out += "null";
  }
  out += R"(,"error":)";
  out += error ? nlohmann::json(*error).dump() : "null";
  out += '}';
}

std::string_view hotkey_mechanism_name(HotkeyMechanism mechanism) {
  switch (mechanism) {
    case HotkeyMechanism::KeyboardHook:
      return "keyboard_hook";
    case HotkeyMechanism::DesktopPortal:
      return "desktop_portal";
    case HotkeyMechanism::CompositorBindings:
      return "compositor_bindings";
    case HotkeyMechanism::DesktopCustomShortcut:
      return "desktop_custom_shortcut";
    case HotkeyMechanism::None:
      break;
  }
  return "none";
}

void ShortcutStatus::serialize(std::string& out) const {
  nlohmann::ordered_json states = nlohmann::ordered_json::object();
  for (const auto& [id, state] : bindings) {
    nlohmann::ordered_json one;
    one["bound_trigger"] = state.bound_trigger ? nlohmann::ordered_json(*state.bound_trigger) : nullptr;
    one["error"] = state.error ? nlohmann::ordered_json(*state.error) : nullptr;
    states[id] = std::move(one);
  }
  nlohmann::ordered_json whole;
  whole["mechanism"] = hotkey_mechanism_name(mechanism);
  whole["bindings"] = std::move(states);
  out += whole.dump();
}

void KeyEvent::serialize(std::string& out) const {
  out += R"({"modifiers":)";
  out += nlohmann::json(modifiers).dump();
  out += R"(,"key":)";
  out += key ? nlohmann::json(*key).dump() : "null";
  out += R"(,"is_key_down":)";
  out += is_key_down ? "true" : "false";
  out += R"(,"hotkey_string":)";
  out += nlohmann::json(hotkey_string).dump();
  out += '}';
}

Result<BindingResponse> change_binding(ShortcutManager& shortcuts, const HotkeyGate& gate, std::string_view id,
                                       std::string_view binding) {
  return shortcuts.set_binding(id, binding, gate.hotkeys_allowed());
}

Result<BindingResponse> reset_binding(settings::SettingsStore& store, ShortcutManager& shortcuts,
                                      const HotkeyGate& gate, std::string_view id) {
  std::string key;
  const auto defaults = settings::default_bindings();
  if (const auto it = defaults.find(std::string(id)); it != defaults.end()) {
    key = it->second.default_binding;
  } else if (auto stored = stored_binding(store, id)) {
    key = stored->default_binding;
  } else {
    return fail(fmt::format("No binding with id '{}'", id));
  }
  const auto backend = store.get_settings().keyboard_implementation;
  key = shortcuts.binding_for_implementation(id, key, backend);
  return shortcuts.set_binding(id, key, gate.hotkeys_allowed());
}

Status suspend_binding(settings::SettingsStore& store, ShortcutManager& shortcuts, std::string_view id) {
  auto binding = stored_binding(store, id);
  if (!binding) return {};
  auto done = shortcuts.unregister_binding(*binding);
  if (!done) shortcut_log()->error("suspend_binding error for id '{}': {}", id, done.error().message);
  return done;
}

Status resume_binding(settings::SettingsStore& store, ShortcutManager& shortcuts, const HotkeyGate& gate,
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
