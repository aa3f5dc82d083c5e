#pragma once
// Calendar arithmetic in the process's local time zone (TZ), with its
// daylight-saving rules: day starts, local dates and times, and the titles of
// history entries.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace parlavo::history {

struct LocalDateTime {
  std::chrono::year_month_day date;
  std::int64_t seconds_since_midnight = 0;  // wall-clock, below 86400
};

// The first of 00:00, 01:00, 02:00, 03:00 of the date that exists locally, as
// Unix seconds (the earlier instant of a time that occurs twice); none when
// none of them exists.
std::optional<std::int64_t> local_day_start(std::chrono::year_month_day date);

// The local date and time of day of an instant; none outside the calendar.
std::optional<LocalDateTime> local_date_time(std::int64_t unix_seconds);

// "January  7, 2025 -  9:05AM": English month names and AM/PM whatever the
// locale; "Recording {ts}" when the instant has no local date and time.
std::string history_title(std::int64_t unix_seconds);

}  // namespace parlavo::history
