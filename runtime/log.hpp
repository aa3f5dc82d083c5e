#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include <spdlog/common.h>
#include <spdlog/formatter.h>
#include <spdlog/logger.h>

namespace parlavo::log {

// The logger of one module, named by its target (the module path, e.g.
// "parlavo_app_lib::settings"). Every logger writes to the shared sinks.
std::shared_ptr<spdlog::logger> get(std::string_view target);

// Replaces the shared sinks of every logger, present and future. Process
// start-up installs the console and file sinks here. Sinks keep the
// formatter they were given.
void set_sinks(std::vector<spdlog::sink_ptr> sinks);

// Adds one sink to every logger (tests capture log lines this way), with the
// formatter it was given.
void add_sink(const spdlog::sink_ptr& sink);
void remove_sink(const spdlog::sink_ptr& sink);

// The level below which nothing is logged, for every logger.
void set_level(spdlog::level::level_enum level);

// The developer line layout: time, level, target, thread name, message. Used
// by the console until process start-up installs its own sinks.
inline constexpr std::string_view kPattern = "[%Y-%m-%d %H:%M:%S.%e] [%l] [%n] [%*] %v";
std::unique_ptr<spdlog::formatter> make_default_formatter();

}  // namespace parlavo::log
