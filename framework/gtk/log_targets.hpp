#pragma once
// The logger of the GTK host, which several of its sources write to.

#include <memory>

#include "runtime/log.hpp"

namespace parlavo::fw {

inline std::shared_ptr<spdlog::logger> gtk_log() { return log::get("parlavo_app_lib::framework::gtk"); }

}  // namespace parlavo::fw
