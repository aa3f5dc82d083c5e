#pragma once
// The tray's logger, which several of its sources write to.

#include <memory>

#include "runtime/log.hpp"

namespace parlavo::tray {

inline std::shared_ptr<spdlog::logger> tray_log() { return log::get("parlavo_app_lib::tray"); }

}  // namespace parlavo::tray
