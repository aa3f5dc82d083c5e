#pragma once
// The actions logger, which command mode and its undo both write to.

#include <memory>

#include "runtime/log.hpp"

namespace parlavo::delivery::command_mode {

inline const std::shared_ptr<spdlog::logger>& actions_log() {
  static const auto instance = log::get("parlavo_app_lib::actions");
  return instance;
}

}  // namespace parlavo::delivery::command_mode
