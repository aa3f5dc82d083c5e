/*
 * Supplies the factory hotkeys and carries bindings between memory and JSON. Reading goes from
 * read_bindings through read_shortcut_binding to a table that ties JSON keys to struct members.
 * Writing has two routes: serialize appends text to a string, while to_json_value builds a JSON
 * tree. The reader and both writers spell out the same five keys separately, so a renamed or added
 * field has to change in all three.
 */
#include "settings/shortcut_binding.hpp"

#include <array>

#include "settings/json_read.hpp"
#include "settings/records_json.hpp"
#include "settings/reply_writer.hpp"

namespace parlavo::settings {

using json_read::field;
using json_read::Field;
using nlohmann::json;

BindingMap default_bindings() {
  // The key string goes in twice, so a factory binding starts with current_binding equal to
  // default_binding.
  const auto binding = [](const char* id, const char* name, const char* description, const char* keys) {
    return ShortcutBinding{id, name, description, keys, keys};
  };
  BindingMap map;
  // Elements of a braced list are const, so emplace copies them. Taking the map key from b.id
  // keeps key and id in step.
  for (auto& b : {
           binding("transcribe", "Transcribe", "Converts your speech into text.", "ctrl+space"),
           binding("transcribe_with_post_process", "Transcribe with Post-Processing",
                   "Converts your speech into text and applies AI post-processing.", "ctrl+super"),
           binding("cancel", "Cancel", "Cancels the current recording.", "escape"),
           binding("replay_last", "Replay Last Dictation",
                   "Inserts the most recently delivered dictation again at the cursor.", "alt+shift+v"),
           binding("command_mode", "Edit by Voice", "Hold and speak an instruction to change the text just dictated.",
                   "ctrl+alt+space"),
           binding("undo_command", "Undo Voice Edit", "Takes back the last change made by a spoken instruction.",
                   "alt+shift+z"),
       }) {
    map.emplace(b.id, b);
  }
  return map;
}

void ShortcutBinding::serialize(std::string& out) const {
  ObjectWriter object(out);
  append_json_string(object.member("id"), id);
  append_json_string(object.member("name"), name);
  append_json_string(object.member("description"), description);
  append_json_string(object.member("default_binding"), default_binding);
  append_json_string(object.member("current_binding"), current_binding);
  object.end();
}

Result<ShortcutBinding> read_shortcut_binding(const json& value) {
  using B = ShortcutBinding;
  static constexpr auto kFields = std::to_array<Field<B>>({
      field<&B::id, json_read::read_string, B>("id", true),
      field<&B::name, json_read::read_string, B>("name", true),
      field<&B::description, json_read::read_string, B>("description", true),
      field<&B::default_binding, json_read::read_string, B>("default_binding", true),
      field<&B::current_binding, json_read::read_string, B>("current_binding", true),
  });
  return json_read::read_record<B>(value, kFields,
                                   {"struct ShortcutBinding", "struct ShortcutBinding with 5 elements"});
}

// The map key is the JSON key; it is not compared with the id inside the member. One unreadable
// member fails the whole read and drops the bindings gathered so far, while an empty object gives
// an empty map.
Result<BindingMap> read_bindings(const json& value) {
  if (!value.is_object()) return json_read::invalid_type(value, "a map");
  BindingMap map;
  for (const auto& [id, member] : value.get_ref<const json::object_t&>()) {
    auto binding = read_shortcut_binding(member);
    if (!binding) return std::unexpected(std::move(binding.error()));
    map.insert_or_assign(id, std::move(*binding));
  }
  return map;
}

json to_json_value(const ShortcutBinding& binding) {
  json object = json::object();
  object["id"] = binding.id;
  object["name"] = binding.name;
  object["description"] = binding.description;
  object["default_binding"] = binding.default_binding;
  object["current_binding"] = binding.current_binding;
  return object;
}

json to_json_value(const BindingMap& bindings) {
  // Starting from an explicit object makes an empty map come out as {}; a default-constructed json
  // would be null, which read_bindings rejects.
  json object = json::object();
  for (const auto& [id, binding] : bindings) object[id] = to_json_value(binding);
  return object;
}

}  // namespace parlavo::settings
