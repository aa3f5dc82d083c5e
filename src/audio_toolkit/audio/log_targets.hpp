#pragma once
// The recorder's logger, which the capture sources share.

#include <memory>

#include "runtime/log.hpp"

namespace parlavo::audio_toolkit {

inline const std::shared_ptr<spdlog::logger>& recorder_log() {
  static const auto instance = log::get("parlavo_app_lib::audio_toolkit::audio::recorder");
  return instance;
}

}  // namespace parlavo::audio_toolkit
