/*
 * Forwards one engine message to the program's logger. The level is mapped and checked against the
 * logger's threshold before the text is decoded, so dropped messages cost little.
 */
#include <string>

#include "engine/bindings/library.hpp"
#include "engine/bindings/text.hpp"
#include "runtime/log.hpp"

namespace parlavo::transcribe_cpp {
namespace {

std::optional<spdlog::level::level_enum> log_level(std::int32_t engine_level) {
  switch (engine_level) {
    case 1:
    case 5:
      return spdlog::level::info;
    case 2:
      return spdlog::level::warn;
    case 3:
      return spdlog::level::err;
    case 4:
      return spdlog::level::debug;
    default:
      return std::nullopt;
  }
}

}  // namespace

// Stateless, so the engine may call it from any thread.
void log_callback(std::int32_t level, const char* text, void* /*user_data*/) {
  if (text == nullptr) return;
  auto mapped = log_level(level);
  if (!mapped) return;
  auto logger = log::get("transcribe_cpp::logging");
  if (!logger->should_log(*mapped)) return;
  auto message = utf8_lossy(text);
  while (!message.empty() && message.back() == '\n') message.pop_back();
  // The text is an argument to "{}" and not the format itself, because braces in it would be read
  // as format fields.
  logger->log(*mapped, "{}", message);
}

}  // namespace parlavo::transcribe_cpp
