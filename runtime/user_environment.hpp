#pragma once
// The environment of a program Parlavo opens for the user: the browser of the
// sign-in, the file manager, the sound settings. A development start
// (scripts/run-main) gives Parlavo XDG folders of its own and hands the
// user's values on as PARLAVO_USER_<NAME> (empty: the user had none); the
// opened program gets the user's values back, so the user's own browser
// profile opens, while Parlavo itself keeps its folders. Only the XDG folder
// variables are handed back, nothing else a variable could name.

#include <optional>
#include <string>
#include <vector>

namespace parlavo::runtime {

// One variable of the opened program: set to `value`, or removed.
struct EnvironmentChange {
  std::string name;
  std::optional<std::string> value;
  bool operator==(const EnvironmentChange&) const = default;
};

// The changes to this process's environment `env` (NAME=VALUE entries ending
// in a null pointer, as `environ`) for a program opened for the user; none
// when nothing was handed on.
std::vector<EnvironmentChange> user_environment_changes(const char* const* env);

}  // namespace parlavo::runtime
