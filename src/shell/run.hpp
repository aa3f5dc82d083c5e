#pragma once

#include <string>
#include <vector>

#include "shell/cli.hpp"

namespace parlavo::shell {

// The process from the parsed command line to its end; never returns.
// `argv` is the command line as the process received it (program first).
[[noreturn]] void run(CliArgs args, std::vector<std::string> argv);

}  // namespace parlavo::shell
