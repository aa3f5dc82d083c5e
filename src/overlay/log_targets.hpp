#pragma once
// The overlay's logger, which several of its sources write to.

#include <memory>

#include "runtime/log.hpp"

namespace parlavo::overlay {

inline std::shared_ptr<spdlog::logger> overlay_log() { return log::get("parlavo_app_lib::overlay"); }

}  // namespace parlavo::overlay
