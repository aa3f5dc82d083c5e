#pragma once
// The logger of the key hook, which several of the shortcut sources write to.

#include <memory>

#include "runtime/log.hpp"

namespace parlavo::shortcuts {

inline const std::shared_ptr<spdlog::logger>& key_hook_log() {
  static const auto instance = log::get("parlavo_app_lib::shortcut::zindle_keys");
  return instance;
}

}  // namespace parlavo::shortcuts
