#pragma once
// Crash reports: the record, the scrub of what leaves the machine, the
// report files in the crash directory and their listing.
//
// A report file is written under a temporary name and renamed into place, so
// a listing never sees (and never deletes) a half-written report.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/clock.hpp"
#include "runtime/json.hpp"

namespace parlavo::diagnostics::crash {

inline constexpr std::string_view kLogTarget = "parlavo_app_lib::crash";
inline constexpr std::string_view kCrashDirName = "crash-reports";

inline constexpr std::size_t kMaxMessageChars = 1500;
inline constexpr std::size_t kMaxLocationChars = 300;
inline constexpr std::size_t kMaxReportsKept = 20;

enum class CrashKind : std::uint8_t { panic = 0, window_error = 1, unclean_exit = 2 };
std::string_view word(CrashKind kind);
std::optional<CrashKind> parse_kind(std::string_view word);

struct CrashReport {
  std::string id;
  CrashKind kind = CrashKind::panic;
  std::string at;
  std::string app_version;
  std::string message;
  std::optional<std::string> location;
  std::optional<std::string> thread;
  bool operator==(const CrashReport&) const = default;
};

// Takes the run's next report sequence number (0 for the first report).
// Lock-free, so the fatal-signal handler takes numbers from it as well.
std::uint32_t next_report_sequence();

// A new report stamped now: the message and location scrubbed and cut, the
// version and thread kept as given.
CrashReport new_report(const Clock& clock, CrashKind kind, std::string app_version, std::string_view message,
                       std::optional<std::string_view> location, std::optional<std::string> thread);

// Provider names become "[…]", the user-name segment after "\Users\",
// "/Users/" and "/home/" becomes "…".
std::string scrub(std::string_view text);

// The first `max_chars` characters followed by "…" when the text is longer.
std::string cut_marked(std::string text, std::size_t max_chars);

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};
// Days since 1970-01-01 to a civil date (proleptic Gregorian). Plain
// arithmetic, so the fatal-signal handler may call it.
constexpr CivilDate civil_from_days(std::int64_t days) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

// UTC, RFC 3339 with whole seconds and "Z": 2026-01-01T00:00:00Z.
std::string format_utc(Clock::WallTime time);
// The reverse, for texts of exactly that form.
std::optional<Clock::WallTime> parse_utc(std::string_view text);

// An id that names a file in the crash directory: not empty, not "." or
// "..", no slash, backslash or colon.
bool is_plain_id(std::string_view id);

nlohmann::ordered_json to_json(const CrashReport& report);
// Pretty JSON with two spaces, nulls written, no trailing newline.
std::string serialize(const CrashReport& report);
// A whole file's text; none when it is not UTF-8 holding one report.
std::optional<CrashReport> parse_report(std::string_view text);

// Writes "<id>.json" in `dir` (created with its parents). False on any
// failure, and for an id that is no plain name.
bool write_report(const std::filesystem::path& dir, const CrashReport& report);

// The waiting reports, oldest first (by `at`, then `id`), at most 20; broken
// report files and the oldest beyond 20 are deleted on the way.
std::vector<CrashReport> list_reports(const std::filesystem::path& dir);

// Reads the report file of a plain id; none when the id is no plain name or
// the file cannot be read or parsed.
std::optional<CrashReport> read_report(const std::filesystem::path& dir, std::string_view id);

// Deletes the report file of a plain id. A missing file counts as deleted;
// the error text of any other failure.
std::optional<std::string> delete_report(const std::filesystem::path& dir, std::string_view id);

}  // namespace parlavo::diagnostics::crash
