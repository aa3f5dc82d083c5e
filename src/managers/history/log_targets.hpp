#pragma once
// The history's logger, which several of its sources write to.

#include <memory>

#include "runtime/log.hpp"

namespace parlavo::history {

inline std::shared_ptr<spdlog::logger> history_log() { return log::get("parlavo_app_lib::managers::history"); }

}  // namespace parlavo::history
