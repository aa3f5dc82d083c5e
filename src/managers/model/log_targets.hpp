#pragma once
// The log targets of the model catalogue, the downloads and the commands.

#include <memory>

#include "runtime/log.hpp"

namespace parlavo::model {

inline std::shared_ptr<spdlog::logger> manager_log() {
  static const auto instance = log::get("parlavo_app_lib::managers::model");
  return instance;
}
// The checksum fetch of a tier.
inline std::shared_ptr<spdlog::logger> tier_log() {
  static const auto instance = log::get("parlavo_app_lib::tier");
  return instance;
}
inline std::shared_ptr<spdlog::logger> tier_commands_log() {
  static const auto instance = log::get("parlavo_app_lib::commands::tiers");
  return instance;
}
inline std::shared_ptr<spdlog::logger> model_commands_log() {
  static const auto instance = log::get("parlavo_app_lib::commands::models");
  return instance;
}

}  // namespace parlavo::model
