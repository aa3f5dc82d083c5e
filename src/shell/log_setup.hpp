#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/common.h>

#include "runtime/clock.hpp"
#include "runtime/error.hpp"
#include "settings/enums.hpp"

namespace parlavo::shell {

// Level numbers of the log limits: 0 off, 1 error, 2 warn, 3 info, 4 debug,
// 5 trace. A record passes a limit when its number is not greater.
int level_number(spdlog::level::level_enum level);

// The console filter read from PARLAVO_LOG: comma-separated directives, each a
// level, a target prefix, or target=level; optionally followed by "/pattern"
// (accepted and ignored on the console).
class ConsoleFilter {
 public:
  struct Directive {
    std::string target;  // empty: every target
    int level = 0;
  };

  static ConsoleFilter info_for_all();
  static Result<ConsoleFilter> parse(std::string_view value);

  bool allows(std::string_view target, int level) const;

 private:
  std::vector<Directive> directives_;
};

// The filter for an environment value (null when unset), and the warning to
// log once logging runs when the value could not be used.
struct ConsoleFilterChoice {
  ConsoleFilter filter;
  std::optional<std::string> warning;
};
ConsoleFilterChoice console_filter_from_env(const char* value);

// LOG_LEVEL_LIMIT and FRONTEND_LOG_ENABLED: read on every record, written at
// start-up and by commands.
struct LogLimits {
  std::atomic<std::uint8_t> level_limit{4};
  std::atomic<bool> frontend_enabled{false};
};

// The level limit that lets records of `level` and above through.
inline std::uint8_t level_limit_of(settings::LogLevel level) {
  return static_cast<std::uint8_t>(5 - static_cast<int>(level));
}

inline constexpr std::uintmax_t kMaxLogFileBytes = 5'000'000;

struct LoggingConfig {
  bool console_to_stderr = false;  // headless starts keep standard output clean
  std::filesystem::path log_dir;   // empty: no file target
  ConsoleFilterChoice console;
  std::shared_ptr<LogLimits> limits;
  std::shared_ptr<Clock> clock;
};

// Installs the console and file targets for every logger; returns them, for
// the framework's logging service to keep when it adds the front end's.
std::vector<spdlog::sink_ptr> configure_logging(LoggingConfig config);

// Logs `message` at critical level under `target` everywhere but the
// console: for a failure the program tells the user on standard error in
// its own words, which the console would otherwise show a second time.
void log_beside_the_console(std::string_view target, std::string_view message);

// The file target alone (tests use it directly).
spdlog::sink_ptr make_log_file_sink(const std::filesystem::path& log_dir, std::shared_ptr<LogLimits> limits,
                                    std::shared_ptr<Clock> clock);

}  // namespace parlavo::shell
