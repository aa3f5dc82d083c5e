#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include <spdlog/common.h>
#include <spdlog/formatter.h>
#include <spdlog/logger.h>

// Every log call formats through this one function of the formatting
// library, which its shared library already holds: declared here, it is no
// longer compiled again, with all of its number formatting, in every unit
// that logs.
extern template void fmt::detail::vformat_to<char>(fmt::detail::buffer<char>&, fmt::basic_string_view<char>,
                                                   fmt::basic_format_args<fmt::buffer_context<char>>,
                                                   fmt::detail::locale_ref);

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
