/*
 * Converts between Unix seconds and the process's local calendar through localtime_r. The reverse
 * direction has no library call here: a wall time is first read as UTC, shifted by nearby offsets,
 * and accepted only if converting it back shows the same time. Instants that cannot be converted
 * become an empty optional, or a plain numbered title.
 */
#include "managers/history/local_time.hpp"

#include <array>
#include <ctime>
#include <fmt/format.h>
#include <limits>

namespace parlavo::history {

namespace {

using namespace std::chrono;

std::optional<std::tm> local_tm(std::int64_t unix_seconds) {
  // On a platform whose time_t is narrower than 64 bits, the cast below would otherwise change the
  // value and yield a wrong date.
  if (unix_seconds < std::numeric_limits<std::time_t>::min() || unix_seconds > std::numeric_limits<std::time_t>::max())
    return std::nullopt;
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm out{};
  if (!localtime_r(&t, &out)) return std::nullopt;
  return out;
}

// The instant at which the local clock reads `date` at `hour`:00, if any.
std::optional<std::int64_t> local_instant(year_month_day date, int hour) {
  // The same wall time read as UTC, then corrected by each offset in force
  // around it; a candidate counts only when the clock really shows it.
  const std::int64_t as_utc = sys_seconds{sys_days{date}}.time_since_epoch().count() + hour * 3600;
  std::optional<std::int64_t> best;
  // Probing a day to either side picks up the offsets before and after a clock change. At UTC+1,
  // midnight gives the candidate as_utc - 3600.
  for (std::int64_t probe : {as_utc - 86400, as_utc, as_utc + 86400}) {
    auto around = local_tm(probe);
    if (!around) continue;
    std::int64_t candidate = as_utc - around->tm_gmtoff;
    auto shown = local_tm(candidate);
    if (!shown) continue;
    if (shown->tm_year + 1900 != static_cast<int>(date.year()) ||
        shown->tm_mon + 1 != static_cast<int>(static_cast<unsigned>(date.month())) ||
        shown->tm_mday != static_cast<int>(static_cast<unsigned>(date.day())) || shown->tm_hour != hour ||
        shown->tm_min != 0 || shown->tm_sec != 0)
      continue;
    // When clocks go back from +2 to +1 over this hour, as_utc - 7200 and as_utc - 3600 both
    // match, and the smaller wins.
    if (!best || candidate < *best) best = candidate;
  }
  return best;
}

constexpr std::array<const char*, 12> kMonths = {"January", "February", "March",     "April",   "May",      "June",
                                                 "July",    "August",   "September", "October", "November", "December"};

}  // namespace

std::optional<std::int64_t> local_day_start(year_month_day date) {
  if (!date.ok()) return std::nullopt;
  // Where clocks jump from 00:00 to 01:00, no candidate shows hour 0, so hour 1 becomes the day's
  // start.
  for (int hour = 0; hour < 4; ++hour) {
    if (auto start = local_instant(date, hour)) return start;
  }
  return std::nullopt;
}

std::optional<LocalDateTime> local_date_time(std::int64_t unix_seconds) {
  auto tm = local_tm(unix_seconds);
  if (!tm) return std::nullopt;
  year_month_day date{year{tm->tm_year + 1900}, month{static_cast<unsigned>(tm->tm_mon + 1)},
                      day{static_cast<unsigned>(tm->tm_mday)}};
  if (!date.ok()) return std::nullopt;
  return LocalDateTime{date, tm->tm_hour * 3600 + tm->tm_min * 60 + tm->tm_sec};
}

std::string history_title(std::int64_t unix_seconds) {
  auto tm = local_tm(unix_seconds);
  if (!tm || tm->tm_mon < 0 || tm->tm_mon > 11) return fmt::format("Recording {}", unix_seconds);
  // Hours 0 and 12 both leave remainder 0 and print as 12; 13 prints as 1.
  int hour12 = tm->tm_hour % 12 == 0 ? 12 : tm->tm_hour % 12;
  return fmt::format("{} {:>2}, {:04} - {:>2}:{:02}{}", kMonths[static_cast<std::size_t>(tm->tm_mon)], tm->tm_mday,
                     tm->tm_year + 1900, hour12, tm->tm_min, tm->tm_hour < 12 ? "AM" : "PM");
}

}  // namespace parlavo::history
