#pragma once
// The account's logger, which several of its sources write to.

#include <memory>

#include "managers/account/account_state.hpp"
#include "runtime/log.hpp"

namespace parlavo::account {

inline std::shared_ptr<spdlog::logger> account_log() { return log::get(kLogTarget); }

}  // namespace parlavo::account
