#pragma once
// The dictation key as sway's own configuration binds it: the key whose
// `bindsym` runs `parlavo --toggle-transcription` in the default mode, and
// whether a `--release` binding of the same key runs it again (the key is
// held to dictate) or not (a tap starts, the next tap stops). Parlavo cannot
// take keys on sway, so this, not the key chosen in its settings, is what
// starts a dictation there.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/error.hpp"

namespace parlavo::platform::sway {

struct DictationKey {
  // In the notation of Parlavo's bindings ("ctrl+space", "super+d").
  std::string keys;
  bool hold = false;
  bool operator==(const DictationKey&) const = default;
};

// The contents of the files an `include` line names (a glob pattern, its
// variables already replaced), in the order sway reads them.
using IncludeReader = std::function<std::vector<std::string>(const std::string& pattern)>;

// The dictation key of a configuration's text; none when no binding of the
// default mode runs the command. Includes are read through `include` (at
// most a few levels deep); `set $name value` variables are replaced.
std::optional<DictationKey> dictation_key_in(std::string_view config, const IncludeReader& include);

// Reads the files matching a pattern from the file system; a relative
// pattern is taken from sway's configuration folder
// ($XDG_CONFIG_HOME/sway, else ~/.config/sway).
std::vector<std::string> read_included_files(const std::string& pattern);

// A key combination of sway ("Mod4+Shift+Return") in the bindings'
// notation ("super+shift+enter").
std::string binding_notation(std::string_view sway_keys);

// The dictation key of the running sway's loaded configuration (its IPC's
// GET_CONFIG), from $SWAYSOCK when `socket` is empty.
Result<std::optional<DictationKey>> read_dictation_key(const std::string& socket = {});

}  // namespace parlavo::platform::sway
