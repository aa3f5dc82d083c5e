#pragma once
// The logger of the transcription manager's sources and the elapsed time
// their run lines report.

#include <chrono>
#include <memory>

#include "managers/transcription/recognition_run.hpp"
#include "runtime/clock.hpp"
#include "runtime/log.hpp"

namespace parlavo::transcription {

inline std::shared_ptr<spdlog::logger> transcription_log() { return log::get(kLogTarget); }

inline double seconds_since(const Clock& clock, Clock::SteadyTime start) {
  return std::chrono::duration<double>(clock.now() - start).count();
}

}  // namespace parlavo::transcription
