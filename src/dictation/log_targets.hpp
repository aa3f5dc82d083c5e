#pragma once
// The log target that the dictation actions of several sources share.

#include <memory>

#include "runtime/log.hpp"

namespace parlavo::dictation {

inline std::shared_ptr<spdlog::logger> actions_log() { return log::get("parlavo_app_lib::actions"); }

}  // namespace parlavo::dictation
