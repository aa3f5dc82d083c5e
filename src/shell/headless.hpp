#pragma once

#include "shell/app.hpp"
#include "shell/cli.hpp"

namespace parlavo::shell {

// The headless command-line job (device list, model list, transcription of a
// WAV file); returns the process's exit code.
int headless_cli(App& app, const CliArgs& args);

}  // namespace parlavo::shell
