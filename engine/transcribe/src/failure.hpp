#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "engine/transcribe/include/transcribe.h"

namespace parlavo::transcribe_engine {

// A failed engine operation: the status the C interface returns and a text
// for the engine's log.
struct Failure {
  transcribe_status status = TRANSCRIBE_ERR_BACKEND;
  std::string message;
};

template <class T>
using Outcome = std::expected<T, Failure>;

inline std::unexpected<Failure> failure(transcribe_status status, std::string message) {
  return std::unexpected(Failure{status, std::move(message)});
}

// The engine's text for a status; nullptr for codes it does not define.
const char* status_text(transcribe_status status);

}  // namespace parlavo::transcribe_engine
