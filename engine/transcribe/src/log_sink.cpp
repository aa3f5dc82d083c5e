#include "engine/transcribe/src/log_sink.hpp"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include <sphinxbase/err.h>

#include "engine/transcribe/abi_support.hpp"

namespace parlavo::transcribe_engine {
namespace {

transcribe_abi::LogRoute& route() {
  static transcribe_abi::LogRoute instance;
  return instance;
}

std::int32_t engine_level(err_lvl_t level) {
  switch (level) {
    case ERR_WARN:
      return TRANSCRIBE_LOG_WARN;
    case ERR_ERROR:
    case ERR_FATAL:
      return TRANSCRIBE_LOG_ERROR;
    default:
      return TRANSCRIBE_LOG_DEBUG;
  }
}

// "INFO: feat.c(713): text" -> "feat.c(713): text": the level travels apart.
std::string_view without_level_prefix(std::string_view text) {
  for (std::string_view prefix : {"DEBUG: ", "INFO: ", "WARN: ", "WARNING: ", "ERROR: ", "FATAL: ", "FATAL_ERROR: ", "SYSTEM_ERROR: "})
    if (text.starts_with(prefix)) return text.substr(prefix.size());
  return text;
}

void forward_backend_message(void* /*user_data*/, err_lvl_t level, const char* format, ...) {
  char buffer[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  std::string_view text = without_level_prefix(buffer);
  if (text.find_first_not_of(" \n") == std::string_view::npos) return;
  log_message(engine_level(level), text);
}

}  // namespace

void set_log_callback(transcribe_log_fn callback, void* user_data) { route().set(callback, user_data); }

void log_message(std::int32_t level, std::string_view text) { route().emit(level, text); }

void route_backend_messages() {
  static std::once_flag once;
  std::call_once(once, [] {
    err_set_callback(forward_backend_message, nullptr);
    err_set_logfp(nullptr);  // the configuration table goes to the log file pointer
  });
}

}  // namespace parlavo::transcribe_engine
