#pragma once
// The loggers that several command sources write to.

#include <memory>

#include "runtime/log.hpp"

namespace parlavo::commands {

inline std::shared_ptr<spdlog::logger> commands_log() { return log::get("parlavo_app_lib::commands"); }

// The shortcut settings and bindings.
inline const std::shared_ptr<spdlog::logger>& shortcut_log() {
  static const auto instance = log::get("parlavo_app_lib::shortcut");
  return instance;
}

}  // namespace parlavo::commands
