#pragma once

#include <cstdint>
#include <string_view>

#include "engine/transcribe/include/transcribe.h"

namespace parlavo::transcribe_engine {

// Where the engine's messages go: the callback the host installed with
// transcribe_log_set, or nowhere. The recognition back end's own messages are
// routed here too (its informational chatter at debug level), so the engine
// never writes to the process's standard streams.
void set_log_callback(transcribe_log_fn callback, void* user_data);
void log_message(std::int32_t level, std::string_view text);

// Installs the forwarding of the back end's messages; idempotent, and done
// before the back end is first used.
void route_backend_messages();

}  // namespace parlavo::transcribe_engine
