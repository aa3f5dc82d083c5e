/*
 * Keeps one log route for the whole process, made on first use, so installing the callback and
 * emitting a message reach the same object.
 */
#include "engine/transcribe/src/log_sink.hpp"

#include "engine/transcribe/abi_support.hpp"

namespace parlavo::transcribe_engine {
namespace {

transcribe_abi::LogRoute& route() {
  static transcribe_abi::LogRoute instance;
  return instance;
}

}  // namespace

void set_log_callback(transcribe_log_fn callback, void* user_data) { route().set(callback, user_data); }

void log_message(std::int32_t level, std::string_view text) { route().emit(level, text); }

}  // namespace parlavo::transcribe_engine
