#pragma once
// The log targets of the recording manager and the parts around it.

#include <memory>

#include <spdlog/logger.h>

namespace parlavo::recording::logs {

const std::shared_ptr<spdlog::logger>& manager();   // parlavo_app_lib::managers::audio
const std::shared_ptr<spdlog::logger>& commands();  // parlavo_app_lib::commands::audio
const std::shared_ptr<spdlog::logger>& feedback();  // parlavo_app_lib::audio_feedback
const std::shared_ptr<spdlog::logger>& actions();   // parlavo_app_lib::actions
const std::shared_ptr<spdlog::logger>& recorder();  // parlavo_app_lib::audio_toolkit::audio::recorder

}  // namespace parlavo::recording::logs
