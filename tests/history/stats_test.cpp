// Dictation statistics: the word helpers, the calendar in the local time zone
// (days of 23 and 25 hours), and the record over a real history.db.

#include "managers/history/local_time.hpp"
#include "managers/history/stats.hpp"
#include "prompt/voice_styles.hpp"
#include "settings/voice_styles.hpp"
#include "support.hpp"

namespace parlavo::history::testing {
namespace {

using namespace std::chrono;

// The expected numbers pin what counts as a word: a run between spaces that holds at least one
// letter or digit.
TEST(HistoryStatsWords, CountingAndChangedWords) {
  // "e-mail", "4" and "Grüße" count. "..." and "!!" hold neither letter nor digit, and the hyphen
  // does not split a word.
  EXPECT_EQ(count_words("e-mail 4 ... !! Grüße"), 3u);
  // For comparison the words also lose their case and the marks around them, so « and the comma
  // vanish from "«Hello,»".
  EXPECT_EQ(comparable_words("«Hello,» WORLD ... x"), (std::vector<std::string>{"hello", "world", "x"}));
  struct Case {
    const char* raw;
    std::string cleaned;
    std::uint32_t changed;
  };
  // With no raw words at all, each of the 500 cleaned words would be a change; the expected 400
  // shows that the result is capped.
  std::string five_hundred;
  for (int i = 0; i < 500; ++i) five_hundred += fmt::format("w{} ", i);
  // The count is of cleaned words that the raw text lacks. Case and punctuation do not matter (0),
  // a replaced word counts once, two added words count 2, and words that were only dropped count
  // nothing.
  for (const auto& c : std::vector<Case>{{"hello world", "Hello world.", 0},
                                         {"a b c", "a x c", 1},
                                         {"one two", "one two three four", 2},
                                         {"one two three four", "one four", 0},
                                         {"", five_hundred, 400}}) {
    EXPECT_EQ(polished_words_changed(c.raw, c.cleaned), c.changed) << c.raw;
  }
}

TEST(HistoryStatsCalendar, DayStartsAndStreaksInTheLocalZone) {
  ScopedTimeZone zone("America/Sao_Paulo");  // 2018-11-04 had no midnight
  // The clock jumped from 00:00 at UTC-3 straight to 01:00 at UTC-2. Both readings are 03:00 UTC,
  // so the day starts at its first existing moment.
  EXPECT_EQ(local_day_start(year{2018} / 11 / 4), utc(2018, 11, 4, 3));  // 01:00 local, UTC-2
  // The inner object saves the São Paulo zone and goes first at the end of the test, so the outer
  // one can still put back the zone from before the test.
  ScopedTimeZone berlin("Europe/Berlin");
  EXPECT_EQ(local_day_start(year{2025} / 3 / 30), utc(2025, 3, 29, 23));
  // 30 March runs from 23:00 UTC on the 29th to 22:00 UTC on the 30th, which makes 23 hours. A
  // day's end must therefore come from the next day's start, not from adding 86400.
  EXPECT_EQ(*local_day_start(year{2025} / 3 / 31) - *local_day_start(year{2025} / 3 / 30), 23 * 3600);
  EXPECT_EQ(*local_day_start(year{2025} / 10 / 27) - *local_day_start(year{2025} / 10 / 26), 25 * 3600);
  auto local = local_date_time(utc(2025, 10, 26, 1, 30));  // 02:30 CET, the second one
  ASSERT_TRUE(local);
  // This is the reading of the wall clock, not the time elapsed: 3.5 hours have passed since
  // midnight (22:00 UTC), yet the field holds 2.5 hours, 9000 seconds.
  EXPECT_EQ(local->seconds_since_midnight, 2 * 3600 + 30 * 60);

  // Thursday 2025-01-02, Friday, Monday, Tuesday: 4 workdays; then a Monday
  // and Wednesday give the later run of one; a weekend only gives none.
  auto streak = workday_streak({year{2025} / 1 / 7, year{2025} / 1 / 2, year{2025} / 1 / 3, year{2025} / 1 / 6,
                                year{2025} / 1 / 6});
  // The days are given out of order and 6 January twice; the result must not depend on either. The
  // weekend of 4 and 5 January does not break the run.
  ASSERT_TRUE(streak);
  EXPECT_EQ(streak->workdays, 4u);
  EXPECT_EQ(streak->from, *local_day_start(year{2025} / 1 / 2));
  // The end is the start of the last day in the run, not the moment that day is over.
  EXPECT_EQ(streak->to, *local_day_start(year{2025} / 1 / 7));
  // Tuesday the 14th is missing, so the 13th and the 15th are two runs of equal length, and the
  // later one wins.
  streak = workday_streak({year{2025} / 1 / 13, year{2025} / 1 / 15});
  ASSERT_TRUE(streak);
  EXPECT_EQ(streak->workdays, 1u);
  EXPECT_EQ(streak->from, streak->to);
  EXPECT_EQ(streak->from, *local_day_start(year{2025} / 1 / 15));
  // 11 and 12 January 2025 are a Saturday and a Sunday; without a workday the result is empty
  // rather than a streak of zero.
  EXPECT_FALSE(workday_streak({year{2025} / 1 / 11, year{2025} / 1 / 12}));
}

TEST(HistoryStatsGroups, AppsJoinTheFirstStyleWhoseNameFragmentTheyHold) {
  struct Case {
    const char* app;
    const char* group;  // "" for none
  };
  // The match ignores case and outer spaces and needs only a part of the name, as in
  // "OUTLOOK.EXE". "Signal Mail" shows that one name yields one group.
  for (const auto& c : {Case{"", ""}, Case{"   ", ""}, Case{"OUTLOOK.EXE", "mail"}, Case{"Microsoft Outlook  ", "mail"},
                        Case{"Gmail", "mail"}, Case{"Microsoft Teams", "chat"}, Case{"Visual Studio Code", "editor"},
                        Case{"Cursor", "editor"}, Case{"Notepad", ""}, Case{"Signal Mail", "mail"}}) {
    // A blank or unmatched app gives a null pointer, which the next line turns into "" to fit the
    // table.
    const auto* style = prompt::style_for_app(c.app);
    EXPECT_EQ(style ? std::string(style->id) : std::string(), c.group) << c.app;
  }
}

// More words come first. Equal words fall back to comparing bytes, so "Slack" precedes the longer
// "Slack Beta", and "Teams" precedes "teams" because capitals have the lower codes.
TEST(HistoryStatsCalendar, AppsSortByWordsThenNameBytes) {
  std::vector<AppDictationStat> apps = {{"teams", 1, 5}, {"Teams", 1, 5}, {"Slack", 1, 5}, {"Word", 1, 9},
                                        {"Slack Beta", 1, 5}};
  sort_app_stats(apps);
  std::vector<std::string> order;
  for (const auto& app : apps) order.push_back(app.app);
  EXPECT_EQ(order, (std::vector<std::string>{"Word", "Slack", "Slack Beta", "Teams", "teams"}));
}

// Adds direct row insertion to the history fixture and reads the record back as JSON, so that the
// tests check the names, order and nulls a reader of that JSON gets.
class HistoryStatsTest : public HistoryTest {
 protected:
  // Writes past save_entry, so a test picks the timestamp and can fill columns such as
  // polish_reverted. Both extra arguments must begin with a comma and name equally many items. The
  // text lands between SQL quotes as it is, so it must not hold a single quote.
  void row(std::int64_t timestamp, std::string_view text, std::string_view extra_columns = "",
           std::string_view extra_values = "") {
    sql(fmt::format("INSERT INTO transcription_history (file_name, timestamp, title, transcription_text{}) "
                    "VALUES ('f.wav', {}, 't', '{}'{})",
                    extra_columns, timestamp, text, extra_values));
  }
  nlohmann::ordered_json stats() {
    auto result = manager_->dictation_stats();
    EXPECT_TRUE(result) << result.error().message;
    // On failure the check above has already marked the test; the default record only lets the
    // remaining lines run.
    return to_json(result.value_or(DictationStats{}));
  }
};

TEST_F(HistoryStatsTest, AnEmptyHistoryHasTheFullShapeWithZeros) {
  ScopedTimeZone zone("Europe/Berlin");
  sql("INSERT INTO custom_word_usage (word, applied) VALUES ('Parlavo', 3), ('Zindle', 4)");
  auto s = stats();
  // ordered_json keeps the order of insertion, so this comparison fixes the order of the keys as
  // well as their names.
  std::vector<std::string> keys;
  for (auto it = s.begin(); it != s.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"total_dictations", "total_words", "today_dictations", "today_words",
                                            "recent_dictations", "recent_words", "average_words_per_dictation",
                                            "since", "daily", "this_week", "last_week", "months", "apps",
                                            "dictations_with_app", "longest", "quality",
                                            "dictionary_applications_total"}));
  EXPECT_EQ(s["average_words_per_dictation"], 0.0);
  EXPECT_TRUE(s["since"].is_null());
  EXPECT_TRUE(s["longest"].is_null());
  // The days are listed even without dictations, oldest first, with today at index 13.
  ASSERT_EQ(s["daily"].size(), 14u);
  // The clock stands at 10:05 in Berlin on 7 January, and that day began at 23:00 UTC on the 6th.
  // Index 0 lies 13 days earlier, on 25 December.
  EXPECT_EQ(s["daily"][13]["day_start"], utc(2025, 1, 6, 23));  // Tuesday 7 January, Berlin
  EXPECT_EQ(s["daily"][0]["day_start"], utc(2024, 12, 24, 23));
  ASSERT_EQ(s["months"].size(), 3u);
  // Three months, oldest first: November, December, January. 1 November begins in Berlin at 23:00
  // UTC on 31 October.
  EXPECT_EQ(s["months"][0]["month_start"], utc(2024, 10, 31, 23));
  EXPECT_EQ(s["months"][2]["hours"].size(), 24u);
  EXPECT_TRUE(s["months"][2]["streak"].is_null());
  EXPECT_EQ(s["quality"].dump(), R"({"observed":0,"unmodified":0})");
  // 3 + 4 from the usage table, which counts even though there is no dictation.
  EXPECT_EQ(s["dictionary_applications_total"], 7);
}

TEST_F(HistoryStatsTest, RowsCountByTheRulesOfTheRecord) {
  ScopedTimeZone zone("UTC");
  const std::int64_t now = utc(2025, 1, 7, 9, 5);  // a Tuesday; the week began on Monday 6 January
  const std::int64_t week_start = utc(2025, 1, 6);
  row(now + 3600, "from the future");  // 3 words
  row(now - 20 * 86400, "twenty days old words here", ", app_context, correction_extent",
      ", '  Outlook ', 'none'");                                                        // 5 words
  // Exactly 604800 seconds before the week start still belongs to last week; the row one second
  // older, below, does not.
  row(week_start - 604800, "last week exactly", ", duration_ms", ", 4000");             // 3 words, timed
  row(week_start - 604801, "before last week");                                         // 3 words
  row(now, "  ", ", post_processed_text", ", 'ignored blank raw but cleaned'");         // cleaned 5 words, all changed
  row(now, "snippet text", ", snippet", ", 1");                                         // never counted
  row(now, "   ");                                                                      // never counted
  row(now, "?!", ", app_context, correction_extent", ", 'outlook', 'words'");           // 0 words
  row(now, "a b c", ", post_processed_text, polish_reverted", ", 'a x c d e', 1");       // reverted: raw, 3 words
  row(now, "a b c", ", post_processed_text, app_context", ", 'a x c', 'Slack'");        // 3 words, 1 changed

  auto s = stats();
  // Ten rows less the snippet and the one with neither raw nor cleaned text. "?!" stays in as a
  // dictation of 0 words.
  EXPECT_EQ(s["total_dictations"], 8);
  EXPECT_EQ(s["total_words"], 3 + 5 + 3 + 3 + 5 + 0 + 3 + 3);
  // The future row, the cleaned-only row, "?!", the reverted row and the Slack row. A timestamp
  // later than now on the same day still counts as today.
  EXPECT_EQ(s["today_dictations"], 5);
  EXPECT_EQ(s["this_week"]["dictations"], 5);
  EXPECT_EQ(s["last_week"].dump(), R"({"dictations":1,"words":3,"timed":{"dictations":1,"words":3,"duration_ms":4000}})");
  EXPECT_EQ(s["since"], now - 20 * 86400);
  EXPECT_EQ(s["daily"][13]["dictations"], 5);
  // Two rows have 5 words; the earlier one is kept. It has no duration, hence the null.
  EXPECT_EQ(s["longest"].dump(), fmt::format(R"({{"timestamp":{},"words":5,"duration_ms":null}})", now - 20 * 86400));
  // Only rows with a correction extent are observed, here 'none' and 'words', and only 'none' is
  // unmodified.
  EXPECT_EQ(s["quality"].dump(), R"({"observed":2,"unmodified":1})");
  EXPECT_EQ(s["dictations_with_app"], 3);
  // App names lose their outer spaces but keep their case, so "Outlook" and "outlook" stay apart
  // here, while the groups below join both spellings to mail.
  EXPECT_EQ(s["apps"].dump(),
            R"([{"app":"Outlook","dictations":1,"words":5},{"app":"Slack","dictations":1,"words":3},)"
            R"({"app":"outlook","dictations":1,"words":0}])");
  const auto& january = s["months"][2];
  // All 5 words over a blank raw text plus the one of "a x c"; the reverted row adds nothing,
  // since its raw text is the one in force.
  EXPECT_EQ(january["polished_words_changed"], 5 + 1);
  // Mail comes before chat although it has fewer words, so groups do not follow the sorting of
  // apps.
  EXPECT_EQ(january["groups"].dump(),
            R"([{"group":"mail","dictations":1,"words":0},{"group":"chat","dictations":1,"words":3}])");
  // Four of today's rows fall at 09:05, and the future row at 10:05 goes to the next slot.
  EXPECT_EQ(january["hours"][9], 4);
  EXPECT_EQ(january["hours"][10], 1);
  EXPECT_EQ(s["months"][1]["dictations"], 3) << "December: the 20-day-old row and both old-week rows";
}

TEST_F(HistoryStatsTest, AWeekAcrossTheClockChangeStartsAtLocalMidnight) {
  ScopedTimeZone zone("Europe/Berlin");
  set_time(utc(2025, 3, 31, 10));  // Monday after the spring change; last week had a 23-hour Sunday
  const std::int64_t week_start = utc(2025, 3, 30, 22);  // Monday 00:00 CEST
  row(week_start, "first of the week");
  row(week_start - 1, "sunday night late");
  // Last week reaches back a fixed 604800 seconds from this week's start. With the 23-hour Sunday
  // that is 23:00 CET on Sunday 23 March.
  row(week_start - 604800, "start of last week");
  row(week_start - 604801, "before");
  auto s = stats();
  EXPECT_EQ(s["this_week"]["dictations"], 1);
  EXPECT_EQ(s["last_week"]["dictations"], 2);
  EXPECT_EQ(s["daily"][13]["day_start"], week_start);
  EXPECT_EQ(s["daily"][12]["day_start"], utc(2025, 3, 29, 23)) << "Sunday began at 00:00 CET";
  // Holds the row of 23:59:59 CEST, one second before Monday began.
  EXPECT_EQ(s["daily"][12]["dictations"], 1);
}

TEST_F(HistoryStatsTest, TiesKeepTheFirstRowAndUnclassifiedAppsFormTheOtherGroup) {
  ScopedTimeZone zone("UTC");
  const std::int64_t now = utc(2025, 1, 7, 9, 5);
  row(utc(2024, 11, 5, 8), "no app here");  // November: no groups at all
  // A duration of 0 means not timed: the row counts for the group, but not in the "timed" sums
  // below.
  row(now - 60, "one two three", ", app_context, duration_ms", ", 'Notepad', 0");
  row(now - 30, "four five six", ", app_context, duration_ms", ", 'Gedit', 1500");
  auto s = stats();
  // All three rows have 3 words, so the November one, first in time and first stored, stays the
  // longest.
  EXPECT_EQ(s["longest"].dump(), fmt::format(R"({{"timestamp":{},"words":3,"duration_ms":null}})", utc(2024, 11, 5, 8)));
  EXPECT_EQ(s["months"][0]["groups"].dump(), "[]");
  EXPECT_EQ(s["months"][0]["dictations"], 1);
  EXPECT_EQ(s["months"][2]["groups"].dump(), R"([{"group":"other","dictations":2,"words":6}])");
  EXPECT_EQ(s["months"][2]["timed"].dump(), R"({"dictations":1,"words":3,"duration_ms":1500})");
}

TEST_F(HistoryStatsTest, SumsBeyond32BitsSaturate) {
  // The sum is 4294967301, which would wrap to 5 in 32 bits; the record holds the largest 32-bit
  // value instead.
  sql("INSERT INTO custom_word_usage (word, applied) VALUES ('a', 4294967295), ('b', 6)");
  EXPECT_EQ(stats()["dictionary_applications_total"], 4294967295u);
  // A negative total is likewise held at the lower end, 0.
  sql("DELETE FROM custom_word_usage; INSERT INTO custom_word_usage (word, applied) VALUES ('a', -5)");
  EXPECT_EQ(stats()["dictionary_applications_total"], 0);
}

}  // namespace
}  // namespace parlavo::history::testing
