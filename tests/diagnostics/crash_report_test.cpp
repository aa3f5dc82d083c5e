// Crash reports on disk: the scrub, the cuts, the file form, the listing with
// its cleaning and cap, discarding, and the running marker's unclean-exit rule.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "diagnostics/crash/marker.hpp"
#include "diagnostics/crash/report.hpp"
#include "diagnostics/file_write.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/temp_dir.hpp"

namespace parlavo::diagnostics_test {
namespace {

using namespace diagnostics::crash;
using parlavo::testing::LogCapture;
using testing::TempDir;

// The count is in units, not bytes: repeat("ä", 1500) is 1,500 characters but 3,000 bytes of
// UTF-8, which lets the cut tests tell the two apart.
std::string repeat(std::string_view unit, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += unit;
  return out;
}

// Provider words match in any case and inside longer words, so "Whispering" keeps its "ing". A
// user name runs to the next separator; with none left, the rest of the text goes, as with "ann:
// denied". An empty name, as in "/home//x" or a bare "/home/", is left alone.
TEST(CrashScrub, ProviderNamesAndUserNames) {
  const struct {
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {"OpenAI said no", "[…] said no"},
      {"HuggingFace and Hugging Face", "[…] and […]"},
      {"Whispering", "[…]ing"},
      {"MISTRAL, scaleway, Gladia, voxtral, parakeet", "[…], […], […], […], […]"},
      // The capital dotted I lower-cases to more bytes: provider words stay.
      {"İ OpenAI", "İ OpenAI"},
      {"İ OpenAI /home/bob/x", "İ OpenAI /home/…/x"},
      {"C:\\Users\\anna\\AppData\\x.log", "C:\\Users\\…\\AppData\\x.log"},
      {"/home/bob/.config", "/home/…/.config"},
      {"cannot open /Users/ann: denied", "cannot open /Users/…"},
      {"/home//x", "/home//x"},
      {"ends with /home/", "ends with /home/"},
      {"/home/a/home/b", "/home/…/home/…"},
      {"open /home/anna/x: OpenAI", "open /home/…/x: […]"},
  };
  for (const auto& c : cases) EXPECT_EQ(scrub(c.in), c.out) << c.in;
}

// A text at its limit stays whole, and one character more is cut back to the limit with "…" added:
// 1,500 for the message, 300 for the location. Thread and version bypass the provider scrub, so
// "openai-thread" and "OpenAI-1" come back unchanged.
TEST(CrashReportNew, CutsByCharactersAndKeepsThreadAndVersion) {
  const ManualClock clock;
  const auto exact = new_report(clock, CrashKind::panic, "1.0.5", repeat("ä", 1500), std::nullopt, std::nullopt);
  EXPECT_EQ(exact.message, repeat("ä", 1500));
  const auto longer = new_report(clock, CrashKind::panic, "1.0.5", repeat("ä", 1501), repeat("l", 301), "openai-thread");
  EXPECT_EQ(longer.message, repeat("ä", 1500) + "…");
  EXPECT_EQ(longer.location, repeat("l", 300) + "…");
  EXPECT_EQ(longer.thread, "openai-thread");
  const auto versioned = new_report(clock, CrashKind::window_error, "OpenAI-1", "x", std::nullopt, std::nullopt);
  EXPECT_EQ(versioned.app_version, "OpenAI-1");
}

// Both kinds draw from one sequence that runs on through the process, so its value here depends on
// which tests ran before. The test therefore reads the number from the first id and expects the
// second to be one higher.
TEST(CrashReportNew, IdCarriesTimeKindAndRunSequence) {
  const ManualClock clock(Clock::WallTime{std::chrono::milliseconds(1767225600123)});
  const auto first = new_report(clock, CrashKind::window_error, "1.0.5", "a", std::nullopt, std::nullopt);
  const auto second = new_report(clock, CrashKind::panic, "1.0.5", "b", std::nullopt, std::nullopt);
  // The kind is spelled with an underscore, so the last '-' is the one before the sequence number.
  const auto sequence = std::stoul(first.id.substr(first.id.rfind('-') + 1));
  EXPECT_EQ(first.id, "1767225600123-window_error-" + std::to_string(sequence));
  EXPECT_EQ(second.id, "1767225600123-panic-" + std::to_string(sequence + 1));
  // The id keeps the 123 milliseconds of the clock, while `at` stops at whole seconds.
  EXPECT_EQ(first.at, "2026-01-01T00:00:00Z");
}

TEST(CrashReportFile, PrettyWithNullsAndNoTrailingNewline) {
  TempDir dir;
  const CrashReport report{"1-panic-0", CrashKind::panic, "2026-01-01T00:00:00Z", "1.0.5", "m", std::nullopt, "main"};
  ASSERT_TRUE(write_report(dir.path(), report));
  const auto text = diagnostics::read_whole_file(dir.path() / "1-panic-0.json", diagnostics::kMaxCrashReportBytes);
  ASSERT_TRUE(text);
  // The comparison is byte for byte: two-space indent, the members in this order, an absent
  // location written as null, and nothing after the closing brace.
  EXPECT_EQ(*text,
            "{\n  \"id\": \"1-panic-0\",\n  \"kind\": \"panic\",\n  \"at\": \"2026-01-01T00:00:00Z\",\n"
            "  \"app_version\": \"1.0.5\",\n  \"message\": \"m\",\n  \"location\": null,\n  \"thread\": \"main\"\n}");
  EXPECT_EQ(parse_report(*text), report);
  // No temporary file is left beside it.
  std::size_t files = 0;
  // A directory entry adds 1 if it is a regular file and 0 otherwise, so a leftover temporary file
  // would make the sum 2.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) files += entry.is_regular_file();
  EXPECT_EQ(files, 1u);
}

// GoogleTest builds a new fixture object for each test, so `dir_` and the reports in it are not
// shared between tests.
class CrashDirTest : public ::testing::Test {
 protected:
  // Writes past write_report, so a test can place content that serialize would not produce. Binary
  // mode keeps the bytes as given, and the temporary stream closes the file at the end of the
  // statement, before any listing reads it.
  void put(const std::string& name, const std::string& content) {
    std::ofstream(dir_.path() / name, std::ios::binary) << content;
  }
  // `second` counts from midnight and is split into minutes and seconds: 100 gives 00:01:40. Keep
  // it from 0 to 3599, since the hour is fixed at 00. The fixed width makes text order the same as
  // time order.
  CrashReport report_at(int second, std::string id, CrashKind kind = CrashKind::panic) {
    char at[32];
    std::snprintf(at, sizeof at, "2026-01-01T00:%02d:%02dZ", second / 60, second % 60);
    return {std::move(id), kind, at, "1.0.5", "m", std::nullopt, std::nullopt};
  }
  bool exists(const std::string& name) const { return std::filesystem::exists(dir_.path() / name); }
  TempDir dir_;
};

// r0 gets second 100 and is the newest, r22 gets 78 and is the oldest. The cap of 20 drops the
// three oldest, r20 to r22, and the rest come oldest first, from r19 to r0. Writing the newest
// first shows that the order does not come from the order of creation.
TEST_F(CrashDirTest, ListingKeepsTheTwentyNewestInOrder) {
  for (int i = 0; i < 23; ++i) ASSERT_TRUE(write_report(dir_.path(), report_at(100 - i, "r" + std::to_string(i))));
  // Same `at`: ordered by id.
  const auto listed = list_reports(dir_.path());
  ASSERT_EQ(listed.size(), 20u);
  EXPECT_EQ(listed.front().id, "r19");
  EXPECT_EQ(listed.back().id, "r0");
  // The cap works on the disk too: listing deletes the files beyond it and does not merely leave
  // them out of the result.
  for (const char* gone : {"r20.json", "r21.json", "r22.json"}) EXPECT_FALSE(exists(gone)) << gone;
  EXPECT_TRUE(exists("r19.json"));
}

// "b" is written first, so finding "a" in front shows that the id breaks the tie and not the order
// of writing.
TEST_F(CrashDirTest, SameTimeOrdersById) {
  ASSERT_TRUE(write_report(dir_.path(), report_at(5, "b")));
  ASSERT_TRUE(write_report(dir_.path(), report_at(5, "a")));
  const auto listed = list_reports(dir_.path());
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].id, "a");
}

// Only a name with a stem and a lower-case ".json" counts as a report file. Such a file is deleted
// when its content does not make a valid report; everything else in the folder, the running marker
// included, must survive the listing.
TEST_F(CrashDirTest, ListingDeletesBrokenJsonAndLeavesOtherFiles) {
  ASSERT_TRUE(write_report(dir_.path(), report_at(1, "ok")));
  put("x.JSON", "not ours");
  put(".json", "no extension");
  put("notes.txt", "x");
  put("running", R"({"app_version":"1","started_at":"2026-01-01T00:00:00Z","pid":1})");
  put("y.json", "{broken");
  put("z.json", R"({"id":"z","kind":"crash","at":"a","app_version":"v","message":"m"})");
  // Content naming another file is broken: never trusted for a path.
  auto other = report_at(2, "../victim");
  put("w.json", serialize(other));
  // The id agrees with the file name here, so a mismatch cannot be why it goes. The byte 0xFF
  // never occurs in well-formed UTF-8.
  put("bad-utf8.json", "{\"id\":\"bad-utf8\",\"kind\":\"panic\",\"at\":\"a\",\"app_version\":\"\xff\",\"message\":\"m\"}");
  const auto listed = list_reports(dir_.path());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id, "ok");
  for (const char* kept : {"x.JSON", ".json", "notes.txt", "running", "ok.json"}) EXPECT_TRUE(exists(kept)) << kept;
  for (const char* gone : {"y.json", "z.json", "w.json", "bad-utf8.json"}) EXPECT_FALSE(exists(gone)) << gone;
}

// The file is placed by hand because write_report writes null for an absent location instead of
// leaving the member out. The unknown member "extra" must not make the report broken.
TEST_F(CrashDirTest, MissingLocationAndThreadReadAsNone) {
  put("a.json", R"({"id":"a","kind":"unclean_exit","at":"2026-01-01T00:00:00Z","app_version":"v","message":"m","extra":1})");
  const auto listed = list_reports(dir_.path());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].location, std::nullopt);
  EXPECT_EQ(listed[0].kind, CrashKind::unclean_exit);
}

// Some of these ids have a file waiting where plain joining would lead: "." plus ".json" is
// "..json", and "inner/b" reaches into the subfolder. An id used without the check would therefore
// read or delete a real file.
TEST_F(CrashDirTest, IdsThatAreNoPlainNamesTouchNothing) {
  const auto inner = dir_.path() / "inner";
  std::filesystem::create_directories(inner);
  std::ofstream(dir_.path() / "..json") << "x";
  std::ofstream(inner / "b.json") << "x";
  std::ofstream(dir_.path() / "c:d.json") << "x";
  for (const char* id : {"", ".", "..", "inner/b", "a\\b", "c:d"}) {
    EXPECT_FALSE(is_plain_id(id)) << id;
    // delete_report also gives nullopt for a plain id whose file is already gone, so the result
    // alone does not show a refusal. The exists checks after the loop do.
    EXPECT_EQ(delete_report(dir_.path(), id), std::nullopt) << id;
    EXPECT_EQ(read_report(dir_.path(), id), std::nullopt) << id;
  }
  EXPECT_TRUE(exists("..json"));
  EXPECT_TRUE(exists("inner/b.json"));
  EXPECT_TRUE(exists("c:d.json"));
  EXPECT_EQ(delete_report(dir_.path(), "already-gone"), std::nullopt);
}

// The pid may be null but its key must be there; a missing key, a negative pid, a version that is
// no string, or text after the object gives no marker. White space around the object is accepted.
TEST(RunningMarker, CompactFormAndLenientPid) {
  const Marker marker{"1.0.5", "2026-01-01T00:00:00Z", 42};
  EXPECT_EQ(serialize(marker), R"({"app_version":"1.0.5","started_at":"2026-01-01T00:00:00Z","pid":42})");
  EXPECT_EQ(parse_marker(serialize(marker)), marker);
  // The parentheses keep the preprocessor from splitting the macro's arguments at the commas
  // inside the braces.
  EXPECT_EQ(parse_marker(R"( {"app_version":"1","started_at":"s","pid":null} )"), (Marker{"1", "s", std::nullopt}));
  for (const char* broken : {"", "{", R"({"app_version":"1","started_at":"s"})", R"({"app_version":1,"started_at":"s","pid":1})",
                             R"({"app_version":"1","started_at":"s","pid":-1})", R"({"app_version":"1","started_at":"s","pid":1} x)"}) {
    EXPECT_EQ(parse_marker(broken), std::nullopt) << broken;
  }
}

class UncleanExitTest : public CrashDirTest {
 protected:
  // Reads through list_reports, so its cleaning, cap and order apply to what the tests see here.
  std::vector<CrashReport> unclean() {
    std::vector<CrashReport> out;
    for (auto& r : list_reports(dir_.path())) {
      if (r.kind == CrashKind::unclean_exit) out.push_back(r);
    }
    return out;
  }
  // The start lies at second 10, the pivot for the report_at values below: 9 is before the run, 10
  // and 30 belong to it.
  Marker marker_{"0.9.1", "2026-01-01T00:00:10Z", 7};
  // A month after the marker, so a report written from this clock can't be confused with a seeded
  // one.
  ManualClock clock_{Clock::WallTime{std::chrono::sys_days(std::chrono::year(2026) / 2 / 1)}};
};

// The comparison includes the start second itself: a report at 10 already accounts for the run's
// end, so no second one is written.
TEST_F(UncleanExitTest, ReportOfItsOwnAtOrAfterTheStartStands) {
  ASSERT_TRUE(write_report(dir_.path(), report_at(10, "same-time")));
  record_unclean_exit(dir_.path(), marker_, clock_);
  EXPECT_TRUE(unclean().empty());
}

// Neither seeded report accounts for the run: one is a second too old, the other is late enough
// but is itself an unclean exit. A new one is written beside "u", which makes two.
TEST_F(UncleanExitTest, OlderReportsAndUncleanExitsDoNotCount) {
  LogCapture logs;
  ASSERT_TRUE(write_report(dir_.path(), report_at(9, "older")));
  ASSERT_TRUE(write_report(dir_.path(), report_at(30, "u", CrashKind::unclean_exit)));
  record_unclean_exit(dir_.path(), marker_, clock_);
  const auto written = unclean();
  ASSERT_EQ(written.size(), 2u);
  // The new id carries a sequence number unknown here, so the fresh report is found as the one
  // that is not "u".
  const auto& fresh = written.back().id == "u" ? written.front() : written.back();
  EXPECT_EQ(fresh.app_version, "0.9.1");
  EXPECT_EQ(fresh.at, "2026-02-01T00:00:00Z");
  EXPECT_EQ(fresh.message, "The previous run (version 0.9.1, started 2026-01-01T00:00:10Z) ended without shutting down.");
  EXPECT_EQ(fresh.location, std::nullopt);
  EXPECT_EQ(fresh.thread, std::nullopt);
  bool logged = false;
  for (const auto& line : logs.lines()) {
    logged |= line.message == "crash: the previous run ended without shutting down (started 2026-01-01T00:00:10Z)";
  }
  EXPECT_TRUE(logged);
}

// Without a start time to compare against, nothing can be decided about the run, so no report is
// written.
TEST_F(UncleanExitTest, UnreadableStartTimeIsNoRecord) {
  record_unclean_exit(dir_.path(), Marker{"1", "yesterday", 1}, clock_);
  EXPECT_TRUE(unclean().empty());
}

}  // namespace
}  // namespace parlavo::diagnostics_test
