/*
 * Gives the audio code its spdlog loggers; each is fetched by name on the first call and kept in a
 * function-local static, so later calls skip the lookup, concurrent first calls are safe, and the
 * returned reference does not dangle while the program runs.
 */
#include "managers/audio/logs.hpp"

#include "runtime/log.hpp"

namespace parlavo::recording::logs {

const std::shared_ptr<spdlog::logger>& manager() {
  static const auto logger = log::get("parlavo_app_lib::managers::audio");
  return logger;
}

const std::shared_ptr<spdlog::logger>& commands() {
  static const auto logger = log::get("parlavo_app_lib::commands::audio");
  return logger;
}

const std::shared_ptr<spdlog::logger>& feedback() {
  static const auto logger = log::get("parlavo_app_lib::audio_feedback");
  return logger;
}

const std::shared_ptr<spdlog::logger>& actions() {
  static const auto logger = log::get("parlavo_app_lib::actions");
  return logger;
}

const std::shared_ptr<spdlog::logger>& recorder() {
  static const auto logger = log::get("parlavo_app_lib::audio_toolkit::audio::recorder");
  return logger;
}

}  // namespace parlavo::recording::logs
