#pragma once
// The logger of the key hook: the hooks of the back ends, the session watch
// that resyncs them and the shortcuts that run them write to one target.

#include <memory>

#include "runtime/log.hpp"

namespace parlavo::platform {

inline const std::shared_ptr<spdlog::logger>& key_hook_log() {
  static const auto instance = log::get("parlavo_app_lib::shortcut::zindle_keys");
  return instance;
}

}  // namespace parlavo::platform
