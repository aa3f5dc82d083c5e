#pragma once
// One global hotkey as the settings keep it.

#include <map>
#include <string>

namespace parlavo::settings {

struct ShortcutBinding {
  std::string id;
  std::string name;
  std::string description;
  std::string default_binding;
  std::string current_binding;

  bool operator==(const ShortcutBinding&) const = default;

  // Appends the reply form: {"id":…,"name":…,"description":…,
  // "default_binding":…,"current_binding":…}.
  void serialize(std::string& out) const;
};

// Binding id -> binding. std::map keeps the ids in byte order, the order the
// settings file writes them in.
using BindingMap = std::map<std::string, ShortcutBinding>;

// The six factory bindings (transcribe, transcribe_with_post_process, cancel,
// replay_last, command_mode, undo_command), built anew on each call.
BindingMap default_bindings();

}  // namespace parlavo::settings
