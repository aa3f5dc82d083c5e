#pragma once
// The log targets that several sources of the dictionaries share.

#include <memory>

#include "runtime/log.hpp"

namespace parlavo::dictionary {

inline std::shared_ptr<spdlog::logger> shared_dictionary_log() {
  return log::get("parlavo_app_lib::shared_dictionary");
}
inline std::shared_ptr<spdlog::logger> dictionary_commands_log() {
  return log::get("parlavo_app_lib::commands::dictionary");
}
inline std::shared_ptr<spdlog::logger> dictionary_sync_log() { return log::get("parlavo_app_lib::dictionary_sync"); }

}  // namespace parlavo::dictionary
