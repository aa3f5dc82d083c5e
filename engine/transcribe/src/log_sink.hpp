#pragma once

#include <cstdint>
#include <string_view>

#include "engine/transcribe/include/transcribe.h"

namespace parlavo::transcribe_engine {

// Where the engine's messages go: the callback the host installed with
// transcribe_log_set, or nowhere. The ONNX Runtime's own messages are routed
// here too, so the engine never writes to the process's standard streams.
void set_log_callback(transcribe_log_fn callback, void* user_data);
void log_message(std::int32_t level, std::string_view text);

}  // namespace parlavo::transcribe_engine
