// Daily usage counters: counting into day files, and flushing past days to
// the fake service.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <limits>
#include <mutex>
#include <thread>

#include "diagnostics/file_write.hpp"
#include "diagnostics/telemetry/telemetry.hpp"
#include "tests/diagnostics/service_fixture.hpp"

namespace parlavo::diagnostics_test {
namespace {

using namespace diagnostics::telemetry;
using std::chrono::sys_days;

// Midday keeps the test clock twelve hours from either UTC day boundary: advancing 2026-03-10
// 12:00 by twelve hours lands on 2026-03-11 00:00, the first instant of the next day.
Clock::WallTime noon(std::chrono::year_month_day date) { return sys_days(date) + std::chrono::hours(12); }

TEST(DayCountersTest, DictationFieldsAndSaturation) {
  DayCounters day{"2026-03-10", "1.0.5", "Linux 6.1.0"};
  PendingCounts pending;
  // The two dictations add 1500 + 0 ms of speech. The flags are true in the first one alone, so
  // both local counters end at 1 while dictations ends at 2.
  add(pending, UsageEvent::dictation(1500, true, true));
  add(pending, UsageEvent::dictation(0, false, false));
  add(pending, UsageEvent::mic_dead());
  add(pending, UsageEvent::stream_failed());
  add(pending, UsageEvent::upload_failed());
  apply(day, pending);
  EXPECT_EQ(day.dictations, 2u);
  EXPECT_EQ(day.local_dictations, 1u);
  EXPECT_EQ(day.local_fallback, 1u);
  EXPECT_EQ(day.speech_ms, 1500u);
  EXPECT_EQ(day.mic_dead, 1u);
  EXPECT_EQ(day.stream_failed, 1u);
  EXPECT_EQ(day.upload_failed, 1u);

  // The same pending counts are applied a second time. A plain sum would wrap here: dictations
  // would go from its maximum to 1, and speech_ms would pass its maximum by 1499. Both have to
  // stop at the maximum instead.
  day.dictations = std::numeric_limits<std::uint32_t>::max();
  day.speech_ms = std::numeric_limits<std::uint64_t>::max() - 1;
  apply(day, pending);
  EXPECT_EQ(day.dictations, std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(day.speech_ms, std::numeric_limits<std::uint64_t>::max());
}

TEST(DayCountersTest, FileFormAndStrictReading) {
  // The counters all differ, so one read back from another's place breaks the equality below.
  // speech_ms is written last, hence the 7 that ends the text.
  const DayCounters day{"2026-03-10", "1.0.5", "Linux 6.1.0", 1, 2, 3, 4, 5, 6, 7};
  const auto text = serialize(day);
  EXPECT_TRUE(text.starts_with("{\n  \"day\": \"2026-03-10\",\n  \"app_version\""));
  EXPECT_TRUE(text.ends_with("\"speech_ms\": 7\n}"));
  EXPECT_EQ(parse_day(text), day);
  // Whitespace after the closing brace is accepted, while a stray character there makes the whole
  // record unreadable.
  EXPECT_EQ(parse_day(text + "\n "), day);
  EXPECT_EQ(parse_day(text + " x"), std::nullopt);
  auto missing = to_json(day);
  // A missing counter is not read as zero: the whole record is refused.
  missing.erase("mic_dead");
  EXPECT_EQ(parse_day(missing.dump()), std::nullopt);
  auto negative = to_json(day);
  // A negative count is refused instead of turning into a huge unsigned number.
  negative["dictations"] = -1;
  EXPECT_EQ(parse_day(negative.dump()), std::nullopt);
}

// Runs one Telemetry on a hand-moved clock and a directory below the fixture's data folder. Files
// are written by another thread than the one that records, so a test calls drain between record
// and any look at the disk.
class TelemetryTest : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    // The clock has to exist before make(), which copies the shared pointer into the
    // configuration.
    clock_ = std::make_shared<ManualClock>(noon(std::chrono::year(2026) / 3 / 10));
    telemetry_ = make();
  }
  // The callback reads enabled_ through this whenever it is asked, so a test can switch counting
  // off after construction. Calling make() again gives a second run on the same directory and
  // clock.
  std::unique_ptr<Telemetry> make() {
    return std::make_unique<Telemetry>(TelemetryConfig{dir(), "1.0.5", "Linux 6.1.0", clock_, [this] { return enabled_.load(); }});
  }
  std::filesystem::path dir() const { return data_dir() / "telemetry"; }
  // Gives nullopt both for a file that is absent or cannot be read and for one that parse_day
  // refuses, so a test that needs to tell these apart must look at the directory itself.
  std::optional<DayCounters> day_file(const std::string& day) const {
    const auto text = diagnostics::read_whole_file(dir() / (day + ".json"), diagnostics::kMaxSmallRecordBytes);
    return text ? parse_day(*text) : std::nullopt;
  }
  // The file name and the day inside the record are set separately, which lets a test make the two
  // disagree.
  void put_day(const std::string& name, DayCounters record) {
    std::filesystem::create_directories(dir());
    std::ofstream(dir() / name, std::ios::binary) << serialize(record);
  }
  // Writes consecutive days from 2026-01-01, with the index as the dictation count: put_days(40)
  // ends at index 39, which is 2026-02-09. They lie before the clock's 2026-03-10, so flush sees
  // them as past days.
  void put_days(int count) {
    for (int i = 0; i < count; ++i) {
      const std::chrono::year_month_day date{sys_days(std::chrono::year(2026) / 1 / 1) + std::chrono::days(i)};
      char name[16];
      std::snprintf(name, sizeof name, "%04d-%02u-%02u", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                    static_cast<unsigned>(date.day()));
      put_day(std::string(name) + ".json", DayCounters{name, "1.0.4", "Linux 6.1.0", static_cast<std::uint32_t>(i)});
    }
  }
  // Lists the days in the order in which the chosen post carried them; the result is empty when
  // there were not that many posts.
  std::vector<std::string> sent_days(std::size_t post = 0) const {
    std::vector<std::string> out;
    const auto sent = posts("/v1/telemetry");
    if (sent.size() <= post) return out;
    const auto body = nlohmann::json::parse(sent[post].body);
    for (const auto& d : body["days"]) out.push_back(d["day"].get<std::string>());
    return out;
  }
  // The comparison is case-sensitive, so a .JSON file is not counted. The directory must exist,
  // since the iterator throws otherwise.
  std::size_t day_files() const {
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir())) n += e.path().extension() == ".json";
    return n;
  }

  std::shared_ptr<ManualClock> clock_;
  // Atomic because the test thread sets it while the telemetry's own thread may be asking for it.
  std::atomic<bool> enabled_{true};
  // Declared last and so destroyed first, while the clock and the switch it uses are still alive.
  std::unique_ptr<Telemetry> telemetry_;
};

TEST_F(TelemetryTest, EventsOfADayGoToItsFile) {
  telemetry_->record(UsageEvent::dictation(800, false, false));
  telemetry_->drain();
  auto first = day_file("2026-03-10");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->app_version, "1.0.5");
  EXPECT_EQ(first->os, "Linux 6.1.0");
  EXPECT_EQ(first->dictations, 1u);
  telemetry_->record(UsageEvent::mic_dead());
  telemetry_->drain();
  EXPECT_EQ(day_file("2026-03-10")->mic_dead, 1u);
  EXPECT_EQ(day_file("2026-03-10")->dictations, 1u);

  // Past midnight UTC: a new file; the old one stays as last written.
  clock_->advance(std::chrono::hours(12));
  // The clock now stands exactly on midnight, which already belongs to the 11th.
  telemetry_->record(UsageEvent::upload_failed());
  telemetry_->drain();
  EXPECT_EQ(day_file("2026-03-11")->upload_failed, 1u);
  EXPECT_EQ(day_file("2026-03-11")->dictations, 0u);
  EXPECT_EQ(day_file("2026-03-10")->mic_dead, 1u);

  // A later run goes on from the file.
  telemetry_ = make();
  telemetry_->record(UsageEvent::upload_failed());
  telemetry_->drain();
  // One from the instance before plus one from this one: the counts on disk are the starting
  // point, not zero.
  EXPECT_EQ(day_file("2026-03-11")->upload_failed, 2u);
}

TEST_F(TelemetryTest, RecordLeavesSettingsAndFilesToTheWriter) {
  std::mutex mutex;
  std::vector<std::thread::id> readers;
  // The callback notes which thread asks for the setting. The mutex and the list are declared
  // before the Telemetry that refers to them, so they outlive it.
  TelemetryConfig config{dir(), "1.0.5", "Linux 6.1.0", clock_, [&] {
                           std::lock_guard lock(mutex);
                           readers.push_back(std::this_thread::get_id());
                           return true;
                         }};
  Telemetry counters(std::move(config));
  for (int i = 0; i < 50; ++i) counters.record(UsageEvent::mic_dead());
  counters.drain();
  EXPECT_EQ(day_file("2026-03-10")->mic_dead, 50u);
  std::lock_guard lock(mutex);
  ASSERT_FALSE(readers.empty());
  // record must stay cheap for its caller, so the setting is never asked for on the thread that
  // recorded.
  for (const auto& reader : readers) EXPECT_NE(reader, std::this_thread::get_id());
}

TEST_F(TelemetryTest, OffCountsNothing) {
  enabled_ = false;
  telemetry_->record(UsageEvent::dictation(1, true, false));
  telemetry_->drain();
  // With counting off not even the directory is made.
  EXPECT_FALSE(std::filesystem::exists(dir()));
  // Past days and a session are both present, so the switch is the one thing left that can hold
  // the post back.
  put_days(2);
  sign_in();
  telemetry_->flush(*state_);
  EXPECT_TRUE(posts("/v1/telemetry").empty());
}

TEST_F(TelemetryTest, DamagedDayFileRestartsAtZero) {
  auto damaged = to_json(DayCounters{"2026-03-10", "1.0.5", "x", 50});
  // Without the os field the record is refused as a whole, so the 50 dictations in it are dropped
  // rather than carried on.
  damaged.erase("os");
  std::filesystem::create_directories(dir());
  std::ofstream(dir() / "2026-03-10.json") << damaged.dump();
  telemetry_->record(UsageEvent::stream_failed());
  telemetry_->drain();
  EXPECT_EQ(day_file("2026-03-10")->dictations, 0u);
  EXPECT_EQ(day_file("2026-03-10")->stream_failed, 1u);
}

TEST_F(TelemetryTest, FlushSendsTheLast31PastDaysAscending) {
  LogCapture logs;
  sign_in();
  put_days(40);  // 2026-01-01 … 2026-02-09
  // Gives today a file, which flush must leave alone because the day is still being counted.
  telemetry_->record(UsageEvent::mic_dead());
  telemetry_->drain();
  telemetry_->flush(*state_);
  ASSERT_EQ(posts("/v1/telemetry").size(), 1u);
  const auto days = sent_days();
  ASSERT_EQ(days.size(), 31u);
  // Of the 40 days, indexes 9 to 39 are the newest 31, and index 9 is 2026-01-10.
  EXPECT_EQ(days.front(), "2026-01-10");
  EXPECT_EQ(days.back(), "2026-02-09");
  EXPECT_TRUE(std::is_sorted(days.begin(), days.end()));
  // The 31 delivered days and the nine older ones that were not sent are gone alike.
  EXPECT_EQ(day_files(), 1u);  // today's
  EXPECT_TRUE(day_file("2026-03-10"));
  EXPECT_TRUE(logged(logs, "telemetry: 31 day(s) delivered"));
}

TEST_F(TelemetryTest, AnswersDecideWhetherDaysStay) {
  sign_in();
  const struct {
    int status;
    bool kept;
  } cases[] = {{503, true}, {429, true}, {302, true}, {400, false}, {404, false}};
  for (const auto& c : cases) {
    put_days(2);
    answer("/v1/telemetry", c.status, {}, fake_service::Rule::Mode::Once);
    telemetry_->flush(*state_);
    EXPECT_EQ(std::filesystem::exists(dir() / "2026-01-01.json"), c.kept) << c.status;
  }
}

TEST_F(TelemetryTest, RefusedTokenRenewsOnceAndPostsOnceMore) {
  sign_in();
  put_days(1);
  // Fetching a token first puts the initial token request ahead of the baseline, so the difference
  // below counts the renewal alone.
  ASSERT_TRUE(state_->access_token());
  const auto renewals = requests("POST", "/auth/token");
  answer("/v1/telemetry", 401, {}, fake_service::Rule::Mode::Once);
  telemetry_->flush(*state_);
  EXPECT_EQ(posts("/v1/telemetry").size(), 2u);
  EXPECT_EQ(requests("POST", "/auth/token") - renewals, 1u);
  // The second post was accepted, so the day is deleted like any delivered one.
  EXPECT_FALSE(std::filesystem::exists(dir() / "2026-01-01.json"));
}

TEST_F(TelemetryTest, ForeignFilesAreNeitherSentNorDeleted) {
  sign_in();
  put_days(1);
  // Content that names another day never drives a path.
  put_day("2024-01-02.json", DayCounters{"../x", "1", "o"});
  // An extension in capitals, a day that differs from the file name and a day in the future each
  // disqualify a file as well.
  put_day("2024-01-03.JSON", DayCounters{"2024-01-03", "1", "o"});
  put_day("2024-01-04.json", DayCounters{"2024-01-05", "1", "o"});
  put_day("2099-01-01.json", DayCounters{"2099-01-01", "1", "o"});
  telemetry_->flush(*state_);
  EXPECT_EQ(sent_days(), std::vector<std::string>{"2026-01-01"});
  for (const char* kept : {"2024-01-02.json", "2024-01-03.JSON", "2024-01-04.json", "2099-01-01.json"}) {
    EXPECT_TRUE(std::filesystem::exists(dir() / kept)) << kept;
  }
}

TEST_F(TelemetryTest, NoSessionKeepsTheDays) {
  LogCapture logs;
  // Two more than the limit: the oldest two are removed even though nothing can be sent, which
  // bounds the directory for a user who never signs in.
  put_days(33);
  telemetry_->flush(*state_);
  EXPECT_TRUE(posts("/v1/telemetry").empty());
  EXPECT_EQ(day_files(), 31u);
  EXPECT_TRUE(logged(logs, "telemetry: no session; 31 day(s) stay"));
}

TEST_F(TelemetryTest, TwoFlushesAtOnceMakeOnePost) {
  sign_in();
  put_days(3);
  ASSERT_TRUE(state_->access_token());
  hold("/v1/telemetry", "days");
  auto first = std::async(std::launch::async, [&] { telemetry_->flush(*state_); });
  // Waits until the first post is parked at the service, so the second flush surely meets one in
  // progress.
  ASSERT_TRUE(service_->wait_for_held("days", 1, std::chrono::seconds(20)));
  // A flush that waited for the first would hang here, because the release comes only afterwards.
  telemetry_->flush(*state_);  // returns at once: a flush is running
  service_->release("days");
  first.get();
  EXPECT_EQ(posts("/v1/telemetry").size(), 1u);
}

TEST_F(TelemetryTest, TaskFlushesAfterTheFirstWaitThenEachInterval) {
  sign_in();
  put_days(1);
  // The task takes shared ownership, so the fixture's pointer is handed over and is null from here
  // on.
  std::shared_ptr<Telemetry> shared = std::move(telemetry_);
  std::vector<std::pair<std::chrono::seconds, std::function<void()>>> scheduled;
  start_telemetry_task(shared, [this] { return state_; },
                       [&](std::chrono::seconds delay, std::function<void()> run) { scheduled.emplace_back(delay, std::move(run)); });
  ASSERT_EQ(scheduled.size(), 1u);
  EXPECT_EQ(scheduled[0].first, std::chrono::seconds(60));
  EXPECT_TRUE(posts("/v1/telemetry").empty());
  // Copied out before the call, because running it appends to scheduled, which may move the
  // vector's elements while one of them is executing.
  auto run = scheduled[0].second;
  run();
  EXPECT_EQ(posts("/v1/telemetry").size(), 1u);
  // The run schedules its successor itself, so there is one pending run at a time: 60 seconds at
  // first, then 3600.
  ASSERT_EQ(scheduled.size(), 2u);
  EXPECT_EQ(scheduled[1].first, std::chrono::seconds(3600));
}

}  // namespace
}  // namespace parlavo::diagnostics_test
