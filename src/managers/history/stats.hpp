#pragma once
// Dictation statistics over the retained history: totals, today, the recent
// window, a fourteen-day chart, this and last week, three calendar months,
// apps, the longest dictation, correction quality and dictionary use.
// Calendar days, weeks (Monday first) and months are local.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/json.hpp"

namespace parlavo::history {

inline constexpr int STATS_WINDOW_DAYS = 7;
inline constexpr int CHART_WINDOW_DAYS = 14;
inline constexpr int MONTH_WINDOW = 3;
inline constexpr std::size_t kChangedWordsCap = 400;

struct TimedDictationStat {
  std::uint32_t dictations = 0;
  std::uint32_t words = 0;
  std::int64_t duration_ms = 0;
};
struct PeriodDictationStat {
  std::uint32_t dictations = 0;
  std::uint32_t words = 0;
  TimedDictationStat timed;
};
struct DailyDictationStat {
  std::int64_t day_start = 0;
  PeriodDictationStat counts;
};
struct GroupDictationStat {
  std::string group;
  std::uint32_t dictations = 0;
  std::uint32_t words = 0;
};
struct AppDictationStat {
  std::string app;
  std::uint32_t dictations = 0;
  std::uint32_t words = 0;
};
struct Streak {
  std::uint32_t workdays = 0;
  std::int64_t from = 0;
  std::int64_t to = 0;
};
struct MonthlyDictationStat {
  std::int64_t month_start = 0;
  PeriodDictationStat counts;
  std::vector<std::uint32_t> hours = std::vector<std::uint32_t>(24, 0);
  std::vector<GroupDictationStat> groups;
  std::vector<AppDictationStat> apps;
  std::uint32_t polished_words_changed = 0;
  std::optional<Streak> streak;
};
struct LongestDictation {
  std::int64_t timestamp = 0;
  std::uint32_t words = 0;
  std::optional<std::int64_t> duration_ms;
};
struct CorrectionQualityStat {
  std::uint32_t observed = 0;
  std::uint32_t unmodified = 0;
};

struct DictationStats {
  std::uint32_t total_dictations = 0;
  std::uint32_t total_words = 0;
  std::uint32_t today_dictations = 0;
  std::uint32_t today_words = 0;
  std::uint32_t recent_dictations = 0;
  std::uint32_t recent_words = 0;
  double average_words_per_dictation = 0.0;
  std::optional<std::int64_t> since;
  std::vector<DailyDictationStat> daily;
  PeriodDictationStat this_week;
  PeriodDictationStat last_week;
  std::vector<MonthlyDictationStat> months;
  std::vector<AppDictationStat> apps;
  std::uint32_t dictations_with_app = 0;
  std::optional<LongestDictation> longest;
  CorrectionQualityStat quality;
  std::uint32_t dictionary_applications_total = 0;
};

nlohmann::ordered_json to_json(const DictationStats& stats);

// One row of transcription_history as the statistics read it.
struct StatsRow {
  std::int64_t timestamp = 0;
  std::string transcription_text;
  std::optional<std::string> post_processed_text;
  std::optional<std::string> app_context;
  std::optional<std::int64_t> duration_ms;
  bool polish_reverted = false;
  std::optional<std::string> correction_extent;
  bool snippet = false;
};

// The record for `rows` (in read order) at the instant `now`, with the
// lifetime sum of custom_word_usage.
DictationStats compute_dictation_stats(const std::vector<StatsRow>& rows, std::int64_t now,
                                       std::int64_t dictionary_applications_sum);

// Helpers of the computation, exposed for their tests.
std::uint32_t count_words(std::string_view text);
std::vector<std::string> comparable_words(std::string_view text);
std::uint32_t polished_words_changed(std::string_view raw, std::string_view cleaned);
void sort_app_stats(std::vector<AppDictationStat>& apps);
std::optional<Streak> workday_streak(std::vector<std::chrono::year_month_day> dates);

}  // namespace parlavo::history
