/*
 * Ends the key-capture state in order and writes the command answers and capture events as JSON.
 * Each serialize appends to the string it is given without clearing it, so one object can write
 * another into its own output, as a binding response does with its binding. The flat shapes are
 * pieced together by hand, the nested shortcut status through ordered JSON objects.
 */
#include "shortcuts/bindings_ports.hpp"

#include <thread>

#include "runtime/json.hpp"

namespace parlavo::shortcuts {

ZindleKeysState::~ZindleKeysState() {
  // Clearing run comes first, since the join would otherwise wait on a thread that still has leave
  // to go on; the listener is stopped after the join.
  run.store(false);
  // A capture thread that ends the state itself cannot wait for itself.
  if (capture_thread.joinable() && capture_thread.id() != std::this_thread::get_id()) capture_thread.join();
  if (recording_listener) recording_listener->stop();
}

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
  // dump quotes and escapes the text, so a quotation mark in an error cannot break the
  // hand-written object.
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
  // Ordered JSON keeps the fields in insertion order; the ids come sorted from the map.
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
  if (desktop_binding) {
    whole["desktop_binding"] = {
        {"keys", desktop_binding->keys ? nlohmann::ordered_json(*desktop_binding->keys) : nullptr},
        {"hold", desktop_binding->hold}};
  } else {
    whole["desktop_binding"] = nullptr;
  }
  out += whole.dump();
}

void KeyCaptureEvent::serialize(std::string& out) const {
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

}  // namespace parlavo::shortcuts
