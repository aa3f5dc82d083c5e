/*
 * Turns history rows into one DictationStats record and renders such a record as JSON.
 * compute_dictation_stats first fixes the local day, week and month starts, then goes over the
 * rows once, adding each counted row to the totals and to the day and month it falls in. Groups
 * and dates gather in per-month scratch counts that become the group list and the streak only
 * after that pass. The boundary lists run oldest to newest, and the searches for a row's day and
 * month depend on that order. Nothing is kept between calls.
 */
#include "managers/history/stats.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "managers/history/local_time.hpp"
#include "prompt/voice_styles.hpp"
#include "settings/voice_styles.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace parlavo::history {

namespace {

using namespace std::chrono;
using Json = nlohmann::ordered_json;

// A group's position here is its index in the four-element arrays of GroupCounts and its place in
// a month's group list, so a new group needs those arrays enlarged too. "other" must stay, as
// group_of falls back to it.
constexpr std::array<std::string_view, 4> STAT_GROUPS = {"mail", "chat", "editor", "other"};

// The counters are 32-bit: a sum that would pass the largest value stays
// there instead of wrapping to a small number.
void add(std::uint32_t& counter, std::uint64_t amount) {
  // The sum is formed in 64 bits before the limit is applied: 4294967290 plus 10 is seen as
  // 4294967300 and stored as 4294967295.
  counter = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{counter} + amount, UINT32_MAX));
}

bool has_alphanumeric(std::string_view piece) {
  std::size_t pos = 0;
  while (pos < piece.size()) {
    // decode_next moves pos past the character it returns, which is what brings the loop to its
    // end.
    if (text::is_alphanumeric(text::decode_next(piece, pos))) return true;
  }
  return false;
}

bool is_blank(std::string_view value) { return text::trim(value).empty(); }

// Going through sys_days carries over month and year ends: 31 January plus 1 is 1 February. A
// negative count steps back.
year_month_day add_days(year_month_day date, int days) { return year_month_day{sys_days{date} + std::chrono::days{days}}; }

// Monday 0 … Sunday 6.
unsigned days_since_monday(year_month_day date) { return weekday{sys_days{date}}.iso_encoding() - 1; }

// The result is one of STAT_GROUPS in every case: an app without a style, or with a style id
// outside the list, counts as "other".
std::string_view group_of(std::string_view app) {
  const auto* style = prompt::style_for_app(app);
  if (!style) return "other";
  for (auto group : STAT_GROUPS) {
    if (group == style->id) return group;
  }
  return "other";
}

// Names match byte for byte, so "Mail" and "mail" are two entries. New apps are appended in the
// order they are met; sort_app_stats ranks them later.
void add_app_usage(std::vector<AppDictationStat>& apps, std::string_view app, std::uint32_t words) {
  for (auto& entry : apps) {
    if (entry.app == app) {
      add(entry.dictations, 1);
      add(entry.words, words);
      return;
    }
  }
  apps.push_back({std::string(app), 1, words});
}

// A row without a duration raises only the plain counters. The timed words and the timed duration
// therefore cover the same rows, and a speed can be worked out from them.
void count_into(PeriodDictationStat& period, std::uint32_t words, std::optional<std::int64_t> timed_ms) {
  add(period.dictations, 1);
  add(period.words, words);
  if (timed_ms) {
    add(period.timed.dictations, 1);
    add(period.timed.words, words);
    period.timed.duration_ms += *timed_ms;
  }
}

Json timed_json(const TimedDictationStat& timed) {
  Json out = Json::object();
  out["dictations"] = timed.dictations;
  out["words"] = timed.words;
  out["duration_ms"] = timed.duration_ms;
  return out;
}

Json period_json(const PeriodDictationStat& period) {
  Json out = Json::object();
  out["dictations"] = period.dictations;
  out["words"] = period.words;
  out["timed"] = timed_json(period.timed);
  return out;
}

Json apps_json(const std::vector<AppDictationStat>& apps) {
  Json out = Json::array();
  for (const auto& app : apps) {
    Json item = Json::object();
    item["app"] = app.app;
    item["dictations"] = app.dictations;
    item["words"] = app.words;
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace

// A piece without a letter or digit is no word: "well - yes, 3" has four pieces and counts as 3.
std::uint32_t count_words(std::string_view value) {
  std::uint32_t words = 0;
  for (auto piece : text::split_white_space(value)) {
    if (has_alphanumeric(piece)) ++words;
  }
  return words;
}

// Strips everything but letters and digits from both ends of a piece and lowers its case, so added
// commas or capitals do not pass for changed words. Marks inside stay: "(Don't" becomes "don't". A
// piece of punctuation alone shrinks to nothing and is dropped.
std::vector<std::string> comparable_words(std::string_view value) {
  std::vector<std::string> words;
  for (auto piece : text::split_white_space(value)) {
    std::size_t begin = 0;
    std::size_t end = piece.size();
    while (begin < end) {
      // Decoding advances a copy, so begin still points at the first letter or digit when the loop
      // breaks.
      std::size_t next = begin;
      if (text::is_alphanumeric(text::decode_next(piece, next))) break;
      begin = next;
    }
    while (end > begin) {
      std::size_t previous = end;
      if (text::is_alphanumeric(text::decode_previous(piece, previous))) break;
      end = previous;
    }
    if (begin < end) words.push_back(text::to_lower(piece.substr(begin, end - begin)));
  }
  return words;
}

// Counts the cleaned words that have no partner in the longest common subsequence with the raw
// words. Words that were only removed count as 0. For "um send the file" and "Send the report" the
// shared part is "send the", so 3 - 2 = 1.
std::uint32_t polished_words_changed(std::string_view raw, std::string_view cleaned) {
  const auto a = comparable_words(raw);
  const auto b = comparable_words(cleaned);
  std::size_t prefix = 0;
  while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix]) ++prefix;
  // The suffix may use only what the prefix left over. With "the the" against "the" the prefix
  // takes the one cleaned word; without the bound the suffix would take it again and the
  // subtractions below would wrap.
  std::size_t suffix = 0;
  while (suffix < a.size() - prefix && suffix < b.size() - prefix &&
         a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix])
    ++suffix;
  // The cap holds the table to 400 by 400 comparisons. Words of the middle part beyond it are not
  // looked at, so the result is at most 400.
  const std::size_t n = std::min(a.size() - prefix - suffix, kChangedWordsCap);
  const std::size_t m = std::min(b.size() - prefix - suffix, kChangedWordsCap);
  if (m == 0) return 0;
  if (n == 0) return static_cast<std::uint32_t>(m);
  // Two rows are enough for the table: previous[j] is the common length of the raw words handled
  // so far and the first j cleaned words. Column 0 stays 0 in both.
  std::vector<std::uint32_t> previous(m + 1, 0);
  std::vector<std::uint32_t> current(m + 1, 0);
  for (std::size_t i = 1; i <= n; ++i) {
    for (std::size_t j = 1; j <= m; ++j) {
      current[j] = a[prefix + i - 1] == b[prefix + j - 1] ? previous[j - 1] + 1 : std::max(previous[j], current[j - 1]);
    }
    std::swap(previous, current);
  }
  // After the last swap the finished row is in previous, not in current.
  return static_cast<std::uint32_t>(m - previous[m]);
}

// An app occurs once in a list, so words and then name settle the order completely, whatever order
// the rows came in.
void sort_app_stats(std::vector<AppDictationStat>& apps) {
  std::stable_sort(apps.begin(), apps.end(), [](const AppDictationStat& x, const AppDictationStat& y) {
    if (x.words != y.words) return x.words > y.words;
    return x.app < y.app;  // std::string compares bytes as unsigned char
  });
}

// Finds the longest run of successive workdays. Weekend dates are dropped first, so they neither
// lengthen nor break a run: Thursday, Friday, Saturday and Monday give 3, from Thursday to Monday.
std::optional<Streak> workday_streak(std::vector<year_month_day> dates) {
  std::erase_if(dates, [](year_month_day d) { return days_since_monday(d) >= 5; });
  std::sort(dates.begin(), dates.end());
  // A day with two dictations must appear once, since a repeated date is not the next workday and
  // would start a new run. unique needs the sort before it.
  dates.erase(std::unique(dates.begin(), dates.end()), dates.end());
  if (dates.empty()) return std::nullopt;
  struct Run {
    std::uint32_t length;
    year_month_day from;
    year_month_day to;
  };
  std::optional<Run> best;
  Run current{1, dates.front(), dates.front()};
  for (std::size_t i = 0; i < dates.size(); ++i) {
    if (i > 0) {
      // Finds the workday that must follow: from a Friday it passes Saturday and Sunday and stops
      // at Monday.
      auto next = add_days(dates[i - 1], 1);
      while (days_since_monday(next) >= 5) next = add_days(next, 1);
      if (next.ok() && dates[i] == next) {
        ++current.length;
      } else {
        current = Run{1, dates[i], dates[i]};
      }
      current.to = dates[i];
    }
    // With >= the later of two equally long runs wins.
    if (!best || current.length >= best->length) best = current;
  }
  // Both ends are given as starts of days, so `to` is the beginning of the last workday, not its
  // end.
  auto from = local_day_start(best->from);
  auto to = local_day_start(best->to);
  if (!from || !to) return std::nullopt;
  return Streak{best->length, *from, *to};
}

DictationStats compute_dictation_stats(const std::vector<StatsRow>& rows, std::int64_t now,
                                       std::int64_t dictionary_applications_sum) {
  DictationStats stats;
  const auto today_local = local_date_time(now);
  // If the local conversion fails, the UTC date stands in for today.
  const year_month_day today = today_local ? today_local->date : year_month_day{floor<std::chrono::days>(sys_seconds{seconds{now}})};

  std::vector<std::int64_t> chart;
  for (int back = 0; back < CHART_WINDOW_DAYS; ++back) {
    // A day whose local start cannot be found is left out, so the chart can hold fewer than
    // fourteen days.
    if (auto start = local_day_start(add_days(today, -back))) chart.push_back(*start);
  }
  std::reverse(chart.begin(), chart.end());
  std::int64_t today_start = 0;
  std::int64_t recent_start = 0;
  if (!chart.empty()) {
    today_start = chart.back();
    // The window includes today: of 14 starts it takes index 7, leaving seven days. A chart
    // shorter than that is used whole.
    recent_start = chart.size() >= STATS_WINDOW_DAYS ? chart[chart.size() - STATS_WINDOW_DAYS] : chart.front();
  }
  const std::int64_t week_start =
      local_day_start(add_days(today, -static_cast<int>(days_since_monday(today)))).value_or(now);
  const std::int64_t last_week_start = week_start - 604800;

  std::vector<std::int64_t> month_starts;
  year_month_day first{today.year(), today.month(), day{1}};
  for (int i = 0; i < MONTH_WINDOW; ++i) {
    if (auto start = local_day_start(first)) month_starts.push_back(*start);
    auto before = add_days(first, -1);
    // The day before the first lies in the previous month, which also handles the year: 1 January
    // gives 31 December, then 1 December.
    first = year_month_day{before.year(), before.month(), day{1}};
  }
  std::reverse(month_starts.begin(), month_starts.end());

  for (auto start : chart) stats.daily.push_back({start, {}});
  for (auto start : month_starts) {
    MonthlyDictationStat month;
    month.month_start = start;
    stats.months.push_back(std::move(month));
  }
  struct GroupCounts {
    std::array<std::uint32_t, 4> dictations{};
    std::array<std::uint32_t, 4> words{};
    std::vector<year_month_day> dates;
  };
  // Runs parallel to stats.months: entry i belongs to month i.
  std::vector<GroupCounts> month_extras(stats.months.size());

  for (const auto& row : rows) {
    // Snippet rows count nowhere, not even in the totals or `since`.
    if (row.snippet) continue;
    const bool use_cleaned =
        !row.polish_reverted && row.post_processed_text && !is_blank(*row.post_processed_text);
    std::string_view counted = use_cleaned ? std::string_view(*row.post_processed_text) : row.transcription_text;
    if (is_blank(counted)) continue;
    const std::uint32_t words = count_words(counted);
    // A duration of zero or less is treated as no duration at all.
    const std::optional<std::int64_t> timed =
        row.duration_ms && *row.duration_ms > 0 ? row.duration_ms : std::nullopt;
    const std::int64_t ts = row.timestamp;

    // The rows may come in any order, so the earliest time is searched for rather than taken from
    // the first row.
    stats.since = stats.since ? std::min(*stats.since, ts) : ts;
    // With an empty chart both starts are still 0, and practically every row would count as
    // today's.
    if (!chart.empty()) {
      if (ts >= today_start) {
        add(stats.today_dictations, 1);
        add(stats.today_words, words);
      }
      if (ts >= recent_start) {
        add(stats.recent_dictations, 1);
        add(stats.recent_words, words);
      }
    }
    if (ts >= week_start) {
      count_into(stats.this_week, words, timed);
    } else if (ts >= last_week_start) {
      count_into(stats.last_week, words, timed);
    }
    add(stats.total_dictations, 1);
    add(stats.total_words, words);

    // Searches from the newest day back; the first start not after ts is the row's day. A row
    // older than the chart matches none and still counts in the totals.
    for (std::size_t i = stats.daily.size(); i-- > 0;) {
      if (stats.daily[i].day_start <= ts) {
        count_into(stats.daily[i].counts, words, timed);
        break;
      }
    }

    std::optional<std::string> app;
    // Trimming lets " Mail " and "Mail" share one entry.
    if (row.app_context && !is_blank(*row.app_context)) app = std::string(text::trim(*row.app_context));

    for (std::size_t i = stats.months.size(); i-- > 0;) {
      auto& month = stats.months[i];
      if (month.month_start > ts) continue;
      count_into(month.counts, words, timed);
      if (auto local = local_date_time(ts)) {
        // Whole hours since local midnight: 14:30 is 52200 seconds, which gives slot 14.
        add(month.hours[static_cast<std::size_t>(local->seconds_since_midnight / 3600)], 1);
        month_extras[i].dates.push_back(local->date);
      }
      if (app) {
        auto group = group_of(*app);
        auto index = static_cast<std::size_t>(std::find(STAT_GROUPS.begin(), STAT_GROUPS.end(), group) - STAT_GROUPS.begin());
        add(month_extras[i].dictations[index], 1);
        add(month_extras[i].words[index], words);
        add_app_usage(month.apps, *app, words);
      }
      if (!row.polish_reverted && row.post_processed_text && !is_blank(*row.post_processed_text)) {
        add(month.polished_words_changed, polished_words_changed(row.transcription_text, *row.post_processed_text));
      }
      break;
    }

    if (app) {
      add_app_usage(stats.apps, *app, words);
      add(stats.dictations_with_app, 1);
    }
    // Only a strictly larger count replaces the holder, so of equal rows the first one read stays.
    if (!stats.longest || words > stats.longest->words) stats.longest = LongestDictation{ts, words, timed};
    // Rows without an extent are not observed, so they do not lower the unmodified share.
    if (row.correction_extent) {
      add(stats.quality.observed, 1);
      if (*row.correction_extent == "none") add(stats.quality.unmodified, 1);
    }
  }

  sort_app_stats(stats.apps);
  for (std::size_t i = 0; i < stats.months.size(); ++i) {
    auto& month = stats.months[i];
    sort_app_stats(month.apps);
    for (std::size_t g = 0; g < STAT_GROUPS.size(); ++g) {
      // Groups without a dictation in the month are left out of its list.
      if (month_extras[i].dictations[g] != 0) {
        month.groups.push_back(
            {std::string(STAT_GROUPS[g]), month_extras[i].dictations[g], month_extras[i].words[g]});
      }
    }
    month.streak = workday_streak(std::move(month_extras[i].dates));
  }
  stats.average_words_per_dictation =
      stats.total_dictations == 0 ? 0.0
                                  : static_cast<double>(stats.total_words) / static_cast<double>(stats.total_dictations);
  // The sum arrives as a signed 64-bit number, so it is brought into range before the cast: -5
  // becomes 0.
  stats.dictionary_applications_total =
      static_cast<std::uint32_t>(std::clamp<std::int64_t>(dictionary_applications_sum, 0, UINT32_MAX));
  return stats;
}

// Values that are absent are written as null instead of being left out, so a reader finds the same
// keys in each record. The keys keep the order in which they are set here.
nlohmann::ordered_json to_json(const DictationStats& stats) {
  Json out = Json::object();
  out["total_dictations"] = stats.total_dictations;
  out["total_words"] = stats.total_words;
  out["today_dictations"] = stats.today_dictations;
  out["today_words"] = stats.today_words;
  out["recent_dictations"] = stats.recent_dictations;
  out["recent_words"] = stats.recent_words;
  out["average_words_per_dictation"] = stats.average_words_per_dictation;
  out["since"] = stats.since ? Json(*stats.since) : Json(nullptr);
  out["daily"] = Json::array();
  for (const auto& day : stats.daily) {
    Json item = Json::object();
    item["day_start"] = day.day_start;
    item["dictations"] = day.counts.dictations;
    item["words"] = day.counts.words;
    item["timed"] = timed_json(day.counts.timed);
    out["daily"].push_back(std::move(item));
  }
  out["this_week"] = period_json(stats.this_week);
  out["last_week"] = period_json(stats.last_week);
  out["months"] = Json::array();
  for (const auto& month : stats.months) {
    Json item = Json::object();
    item["month_start"] = month.month_start;
    item["dictations"] = month.counts.dictations;
    item["words"] = month.counts.words;
    item["timed"] = timed_json(month.counts.timed);
    item["hours"] = month.hours;
    item["groups"] = Json::array();
    for (const auto& group : month.groups) {
      Json g = Json::object();
      g["group"] = group.group;
      g["dictations"] = group.dictations;
      g["words"] = group.words;
      item["groups"].push_back(std::move(g));
    }
    item["apps"] = apps_json(month.apps);
    item["polished_words_changed"] = month.polished_words_changed;
    if (month.streak) {
      Json streak = Json::object();
      streak["workdays"] = month.streak->workdays;
      streak["from"] = month.streak->from;
      streak["to"] = month.streak->to;
      item["streak"] = std::move(streak);
    } else {
      item["streak"] = nullptr;
    }
    out["months"].push_back(std::move(item));
  }
  out["apps"] = apps_json(stats.apps);
  out["dictations_with_app"] = stats.dictations_with_app;
  if (stats.longest) {
    Json longest = Json::object();
    longest["timestamp"] = stats.longest->timestamp;
    longest["words"] = stats.longest->words;
    longest["duration_ms"] = stats.longest->duration_ms ? Json(*stats.longest->duration_ms) : Json(nullptr);
    out["longest"] = std::move(longest);
  } else {
    out["longest"] = nullptr;
  }
  Json quality = Json::object();
  quality["observed"] = stats.quality.observed;
  quality["unmodified"] = stats.quality.unmodified;
  out["quality"] = std::move(quality);
  out["dictionary_applications_total"] = stats.dictionary_applications_total;
  return out;
}

}  // namespace parlavo::history
