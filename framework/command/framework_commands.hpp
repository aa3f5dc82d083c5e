#pragma once
// The framework's own commands that pages use ("plugin:<group>|<command>").
// Admitted keys without an entry here are answered as not available.

#include "framework/command/router.hpp"

namespace parlavo::fw {

class App;

FrameworkCommands make_framework_commands(App& app);

}  // namespace parlavo::fw
