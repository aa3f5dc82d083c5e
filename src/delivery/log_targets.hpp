#pragma once
// The loggers that several of the paste's sources write to.

#include <memory>

#include "runtime/log.hpp"

namespace parlavo::delivery {

inline const std::shared_ptr<spdlog::logger>& clipboard_log() {
  static const auto instance = log::get("parlavo_app_lib::clipboard");
  return instance;
}
inline const std::shared_ptr<spdlog::logger>& paste_restore_log() {
  static const auto instance = log::get("parlavo_app_lib::paste_restore");
  return instance;
}

}  // namespace parlavo::delivery
