/*
 * Converts spdlog records into JSON events for the windows, and at start installs the sink that
 * does so behind the configured targets. A record is checked by level number before any JSON is
 * built, so a filtered record costs little.
 */
#include "framework/services/logging.hpp"

#include <algorithm>

#include "framework/core/app.hpp"
#include "runtime/json.hpp"
#include "runtime/log.hpp"

namespace parlavo::fw {

int log_level_number(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::critical:
    case spdlog::level::err:
      return 1;
    case spdlog::level::warn:
      return 2;
    case spdlog::level::info:
      return 3;
    case spdlog::level::debug:
      return 4;
    case spdlog::level::trace:
      return 5;
    default:
      return 0;
  }
}

void FrontendLogSink::sink_it_(const spdlog::details::log_msg& msg) {
  const int number = log_level_number(msg.level);
  if (number == 0 || !gate_.enabled || !gate_.enabled()) return;
  // Without a limit function the limit is 0 and nothing passes. A limit of 3 lets info (3) through
  // and drops debug (4).
  const int limit = gate_.limit ? std::min(gate_.limit(), 5) : 0;
  if (number > limit) return;
  const nlohmann::json payload{{"level", number}, {"message", std::string(msg.payload.data(), msg.payload.size())}};
  // The replace handler substitutes invalid UTF-8 in a message; the default handler would throw.
  emit_(RawJson{payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
}

void LoggingService::on_start(App& app) {
  auto sinks = config_.sinks;
  sinks.push_back(std::make_shared<FrontendLogSink>(
      config_.frontend, [&app](RawJson payload) { (void)app.events().emit(kLogEvent, std::move(payload)); }));
  log::set_sinks(std::move(sinks));
}

}  // namespace parlavo::fw
