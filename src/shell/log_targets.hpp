#pragma once
// The application's own logger, which several of the start-up sources write to.

#include <memory>

#include "runtime/log.hpp"

namespace parlavo::shell {

inline std::shared_ptr<spdlog::logger> app_log() { return log::get("parlavo_app_lib"); }

}  // namespace parlavo::shell
