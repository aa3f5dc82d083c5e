#pragma once
// Runs the user's delivery program with the text as its one argument: no
// shell, standard input from /dev/null, its output read and counted but never
// kept, killed when it outlives its time limit.

#include <chrono>
#include <cstddef>
#include <string>

#include "runtime/error.hpp"

namespace parlavo::delivery {

struct ScriptRun {
  int exit_code = 0;
  std::size_t stdout_bytes = 0;
  std::size_t stderr_bytes = 0;
  bool timed_out = false;
};

inline constexpr std::chrono::seconds kExternalScriptLimit{10};

// An error only when the program cannot be started or waited for.
Result<ScriptRun> run_external_script(const std::string& path, const std::string& text,
                                      std::chrono::milliseconds limit = kExternalScriptLimit);

}  // namespace parlavo::delivery
