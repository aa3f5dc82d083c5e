#pragma once
// The page side of the command bridge (bridge.js), compiled into the program.

#include <string_view>

namespace parlavo::fw {

std::string_view bridge_script();

}  // namespace parlavo::fw
