/*
 * Follows a finished dictation to where its text ends up: the space added for the paste, the word
 * counts, the history row with its recording, the density samples, and the paste with its notices.
 * The history tests run a real history manager over a temporary folder and read its tables back
 * with SQL, so they depend on table and column names. The delivery tests need no desktop: a fake
 * answers each port as scripted and notes what was asked of it, and a helper runs one request
 * through it and hands back the end that was reported.
 */
#include "dictation/handoff.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "managers/history/services.hpp"
#include "managers/history/startup.hpp"
#include "settings/settings_store.hpp"
#include "tests/support/log_capture.hpp"

namespace parlavo::dictation {
namespace {

namespace fs = std::filesystem;

// The last character decides, and blank is meant in the Unicode sense: after the ideographic space
// U+3000 or the no-break space U+00A0 nothing is added, just as after a tab or a line break. Empty
// text stays empty, so a lone space is not made out of nothing. With `skip` the text comes back as
// it was.
TEST(TrailingSpace, AddedOnlyAfterAVisibleCharacter) {
  struct Case {
    const char* in;
    bool skip;
    const char* out;
  };
  const std::vector<Case> cases{
      {"Hello.", false, "Hello. "},  {"Hello\n", false, "Hello\n"},     {"Hello.", true, "Hello."},
      {"", false, ""},               {"a\u3000", false, "a\u3000"},     {"a\u00A0", false, "a\u00A0"},
      {"Grüße", false, "Grüße "},    {"tab\t", false, "tab\t"},
  };
  for (const auto& c : cases) EXPECT_EQ(append_trailing_space(c.in, c.skip), c.out) << c.in;
}

// A match must stand between characters that are not part of a word. A hyphen, comma or full stop
// ends a word, so "Parlavo-based" counts; a digit or an accented letter continues it, so
// "Parlavo2" and "éParlavo" do not. Case is compared letter by letter: "ÄRGER" matches "ärger",
// but "STRASSE" does not match "straße", because ß is not widened to two letters. The word is
// trimmed first, and a blank one counts 0.
TEST(WordUse, CountsWholeWordsIgnoringCase) {
  struct Case {
    const char* text;
    const char* word;
    std::uint32_t count;
  };
  const std::vector<Case> cases{
      {"Parlavo and parlavo and PARLAVO", "parlavo", 3},
      {"Parlavo, Parlavo-based, Parlavo", "Parlavo", 3},
      {"Parlavos xParlavo Parlavo2", "Parlavo", 0},
      {"ParlavoParlavo", "Parlavo", 0},
      {"Straße STRASSE", "straße", 1},
      {"anything", "  ", 0},
      {"new york new york", " New York ", 2},
      {"Ärger, ÄRGER und ärgerlich", "ärger", 2},
      {"éParlavo Parlavoé Parlavo.", "PARLAVO", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(count_word_occurrences(c.text, c.word), c.count) << c.text;
}

// Accepts the manager's events and drops them; these tests look at the stored rows and files
// instead.
class NullEvents : public history::HistoryEventSink {
 public:
  Status emit(std::string_view, const nlohmann::ordered_json&) override { return {}; }
};

// Gives each test an empty history in a folder of its own, with a real settings store beside it.
class HandoffHistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep test processes that run side by side out of each
    // other's folders.
    dir_ = fs::temp_directory_path() / ("handoff-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run left behind, and also the previous case's rows when a test calls
    // SetUp() again inside its loop.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    auto settings = std::make_shared<settings::SettingsStore>(settings::SettingsStoreConfig{dir_, {}});
    auto created = history::create_history_manager(dir_, {{}, {}, settings, std::make_shared<NullEvents>()});
    ASSERT_TRUE(created) << created.error().message;
    history_ = *created;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Returns the first column of the first row as an integer, so it serves for a stored value as
  // well as for a count(*). A query that yields no row fails the test here; a column that cannot
  // be read gives -1, which none of the expected values equals.
  std::int64_t count(std::string_view query) {
    auto connection = history_->open_connection();
    auto stmt = connection->prepare(query);
    EXPECT_TRUE(stmt->step().value_or(false));
    return stmt->integer_at(0).value_or(-1);
  }
  // A record with history, retention and audio all on; tests switch off what they are about. It
  // also creates the recording on disk, because whether that file survives is part of what is
  // checked.
  OutcomeRecord outcome(std::string file_name = "parlavo-1.wav") {
    OutcomeRecord record;
    record.file_name = std::move(file_name);
    record.recognised_text = "hello parlavo";
    record.final_text = "Hello Parlavo.";
    record.history_enabled = true;
    record.audio_retention_enabled = true;
    record.audio_kept = true;
    // Only the file's existence matters, so four bytes will do. The stream is a temporary and
    // closes at the end of this statement, before the record is used.
    std::ofstream(history_->recordings_dir() / record.file_name) << "RIFF";
    return record;
  }

  fs::path dir_;
  std::shared_ptr<history::HistoryManager> history_;
};

TEST_F(HandoffHistoryTest, TheTwentyNewestDensitySamplesStay) {
  for (int i = 1; i <= 21; ++i) {
    auto record = outcome();
    // The samples are kept independently of the history: with it off, each outcome still adds one.
    record.history_enabled = false;
    record.density_sample = static_cast<float>(i);
    record_dictation_outcome(record, *history_);
  }
  EXPECT_EQ(count("SELECT count(*) FROM thinness_samples"), 20);
  const auto rates = read_thinness_rates(*history_, 20);
  ASSERT_TRUE(rates) << rates.error().message;
  ASSERT_EQ(rates->size(), 20U);
  EXPECT_EQ(rates->front(), 21.0F);  // newest first, the oldest gone
  EXPECT_EQ(rates->back(), 2.0F);
  // Samples 1 to 21 went in and 1 was dropped. The middle of 2 to 21 lies between 11 and 12, at
  // 11.5, so the threshold is 0.65 × 11.5 = 7.475.
  EXPECT_FLOAT_EQ(thinness_threshold(*rates), 0.65F * 11.5F);
}

// SQLite lets a row hold text where a number is expected. A whole number such as 7 is read as 7.0,
// but one text value makes the entire read fail; the bad row is not skipped and the good one is
// not returned alone.
TEST_F(HandoffHistoryTest, ThinnessRatesOfAnotherTypeFailTheRead) {
  auto connection = history_->open_connection();
  ASSERT_TRUE(connection->exec("INSERT INTO thinness_samples (rate, created_at) VALUES (7, 1)"));
  EXPECT_EQ(read_thinness_rates(*history_, 20).value_or(std::vector<float>{}), std::vector<float>{7.0F});
  ASSERT_TRUE(connection->exec("INSERT INTO thinness_samples (rate, created_at) VALUES ('fast', 2)"));
  EXPECT_FALSE(read_thinness_rates(*history_, 20).has_value());
}

// The count is taken from the final text, not the recognised one, which has the word just once.
// "Parlavo" occurs twice in it, so two outcomes add up to 4, and "Ana" reaches 2. A dictionary
// term that does not occur gets no row at all, rather than a row with 0.
TEST_F(HandoffHistoryTest, WordUseAddsUpAndSkipsSnippets) {
  auto record = outcome();
  record.final_text = "Parlavo meets parlavo and Ana";
  record.dictionary_terms = {"Parlavo", "Ana", "Zed"};
  record_dictation_outcome(record, *history_);
  record_dictation_outcome(record, *history_);
  EXPECT_EQ(count("SELECT applied FROM custom_word_usage WHERE word = 'Parlavo'"), 4);
  EXPECT_EQ(count("SELECT applied FROM custom_word_usage WHERE word = 'Ana'"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM custom_word_usage WHERE word = 'Zed'"), 0);
  // The same text as a snippet adds nothing, so the total stays at 4.
  record.snippet = true;
  record_dictation_outcome(record, *history_);
  EXPECT_EQ(count("SELECT applied FROM custom_word_usage WHERE word = 'Parlavo'"), 4);
}

// A recording stays only if a stored row names it and retention is on. With the history off the
// file goes although retention is on, and with retention off the row stays without its file.
TEST_F(HandoffHistoryTest, HistoryRowAndRecordingFollowTheSettings) {
  struct Case {
    const char* name;
    bool history;
    bool retention;
    bool audio_kept;
    std::int64_t rows;
    bool file_stays;
    bool row_fails = false;
  };
  const std::vector<Case> cases{
      {"history and retention on", true, true, true, 1, true},
      {"retention off", true, false, true, 1, false},
      {"history off", false, true, true, 0, false},
      // The pasted text stays in the history even when its recording failed.
      {"recording not kept", true, true, false, 1, false},
      // A recording whose row failed (a full disk) is named by nothing.
      {"the row fails", true, true, true, 0, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The framework has called this once for the whole test; calling it again gives each case an
    // empty database, so row counts do not add up and the trigger of one case cannot reach
    // another.
    SetUp();
    if (c.row_fails) {
      // Makes the insert itself fail, with the wording of a full disk, while the rest of the
      // database keeps working. It has to exist before the outcome is recorded.
      ASSERT_TRUE(history_->open_connection()->exec(
          "CREATE TRIGGER refuse BEFORE INSERT ON transcription_history "
          "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END"));
    }
    auto record = outcome();
    record.history_enabled = c.history;
    record.audio_retention_enabled = c.retention;
    record.audio_kept = c.audio_kept;
    // outcome() has already written the file; a recording that failed would have left none.
    if (!c.audio_kept) fs::remove(history_->recordings_dir() / record.file_name);
    record_dictation_outcome(record, *history_);
    EXPECT_EQ(count("SELECT count(*) FROM transcription_history"), c.rows);
    EXPECT_EQ(fs::exists(history_->recordings_dir() / record.file_name), c.file_stays);
  }
}

// An empty history gives no text. After the revert the replay goes back to the recognised "hello
// parlavo", not to the final text "Hello Parlavo.".
TEST_F(HandoffHistoryTest, ReplayPrefersTheRefinedTextUnlessReverted) {
  EXPECT_EQ(replay_text(*history_), std::nullopt);
  auto record = outcome();
  record.post_processed.post_processed_text = "Hello, Parlavo!";
  record_dictation_outcome(record, *history_);
  EXPECT_EQ(replay_text(*history_), "Hello, Parlavo!");
  auto latest = latest_history_entry(*history_);
  ASSERT_TRUE(latest && *latest);
  EXPECT_TRUE((*latest)->audio_available);
  ASSERT_TRUE(history_->set_polish_reverted((*latest)->id, true));
  EXPECT_EQ(replay_text(*history_), "hello parlavo");
}

// The row is stored all the same, but with an empty recognised text there is nothing to replay,
// even though the record carries a final text.
TEST_F(HandoffHistoryTest, ReplayIgnoresEntriesWithoutTranscription) {
  auto record = outcome();
  record.recognised_text = "";
  record_dictation_outcome(record, *history_);
  EXPECT_EQ(count("SELECT count(*) FROM transcription_history"), 1);
  EXPECT_EQ(replay_text(*history_), std::nullopt);
}

// The desktop of a delivery: a paste answer, a clipboard, what was shown.
class FakeDesktop : public DeliveryPorts {
 public:
  // Equal to the generation in request(), so a delivery goes ahead unless a test changes one of
  // the two.
  std::uint64_t generation = 3;
  Status paste_answer = {};
  Status clipboard_answer = {};
  bool method_none = false;
  bool copy_clipboard = false;

  std::vector<std::string> pasted;
  // Empty until a write succeeds, so a test can tell "not written" from "written and failed" only
  // together with the notice.
  std::optional<std::string> clipboard;
  std::vector<Notice> notices;
  std::vector<OverlayEnd> overlay;
  std::optional<std::size_t> overlay_before_done;  // how many overlay ends came before the paste ended
  int tray_idles = 0;
  std::optional<std::string> last_delivered;
  std::vector<std::string> watches;

  std::uint64_t cancel_generation() const override { return generation; }
  // A successful paste by keys puts the text in first, then ends (its
  // guard); with the method "none" nothing goes in.
  void paste(const std::string& text, bool, std::function<void()> inserted,
             std::function<void(Status)> done) override {
    pasted.push_back(text);
    // `inserted` is reported only for a paste that really puts text in: not after an error, and
    // not with the method "none".
    if (paste_answer && !method_none) inserted();
    // Read between the two callbacks: 1 means the overlay was settled by the insertion, 0 that it
    // was left to the end of the paste.
    overlay_before_done = overlay.size();
    // Called before paste() returns, which is what lets deliver() read the end straight away.
    done(paste_answer);
  }
  Status write_clipboard(const std::string& text) override {
    if (clipboard_answer) clipboard = text;
    return clipboard_answer;
  }
  // Uses the real classification of error texts, so the messages in the tests must have the form
  // that it recognises. Errors of another kind give no fault.
  std::optional<delivery::PasteKeyFault> key_fault(const Error& error) const override {
    if (!delivery::paste_key_failed(error)) return std::nullopt;
    return delivery::paste_key_fault(error);
  }
  bool paste_method_none() const override { return method_none; }
  bool copy_to_clipboard() const override { return copy_clipboard; }
  void raise_notice(Notice notice) override { notices.push_back(std::move(notice)); }
  void settle_overlay(OverlayEnd end) override { overlay.push_back(end); }
  void tray_idle() override { ++tray_idles; }
  void set_last_delivered_text(std::string text) override { last_delivered = std::move(text); }
  void start_field_watch(std::string copy, std::string) override { watches.push_back(std::move(copy)); }
};

// Expects the end to be reported before the call returns. If it is not, the test has failed
// already, and Failed is returned merely to avoid reading an empty optional.
DeliveryEnd deliver(const DeliveryRequest& r, FakeDesktop& desktop) {
  std::optional<DeliveryEnd> end;
  deliver_on_main_thread(r, desktop, [&end](DeliveryEnd e) { end = e; });
  EXPECT_TRUE(end.has_value());
  return end.value_or(DeliveryEnd::Failed);
}

// The two texts differ by the trailing space on purpose: "Hello. " in a result shows that the
// paste's text was used, "Hello." that it was the final text.
DeliveryRequest request(bool history_enabled) {
  DeliveryRequest r;
  r.final_text = "Hello.";
  r.text_to_deliver = "Hello. ";
  r.file_name = "parlavo-1.wav";
  r.learning_copy = "Hello. ";
  r.generation = 3;
  r.audio_kept = true;
  r.history_enabled = history_enabled;
  return r;
}

// The card depends on where the text can still be found: in the history if that is on, else on the
// clipboard, else nowhere. The clipboard is written only with the history off, and gets "Hello."
// without the added space. The tray goes idle once in each case, and no field is watched.
TEST(Delivery, RefusedPasteSaysWhereTheTextIs) {
  struct Case {
    const char* name;
    bool history;
    bool audio_kept;
    bool clipboard_works;
    const char* body;
    std::optional<std::string> clipboard;
  };
  const std::vector<Case> cases{
      {"history on", true, true, true, "notice.notInsertedHistory", std::nullopt},
      // The row is stored without its recording, so the text is in the history.
      {"history on, recording failed", true, false, true, "notice.notInsertedHistory", std::nullopt},
      {"history off", false, true, true, "notice.notInsertedClipboard", "Hello."},
      {"history off, clipboard broken", false, true, false, "notice.notInsertedLost", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDesktop desktop;
    // The refusal is told from other failures by its error text, which leads to the end Refused
    // instead of Failed.
    desktop.paste_answer = fail(std::string(kStartMenuRefusal));
    if (!c.clipboard_works) desktop.clipboard_answer = fail("no clipboard");
    auto r = request(c.history);
    r.audio_kept = c.audio_kept;
    EXPECT_EQ(deliver(r, desktop), DeliveryEnd::Refused);
    ASSERT_EQ(desktop.notices.size(), 1U);
    EXPECT_EQ(desktop.notices[0].title_key, "notice.notInsertedTitle");
    EXPECT_EQ(desktop.notices[0].body_key, c.body);
    EXPECT_EQ(desktop.clipboard, c.clipboard);
    EXPECT_EQ(desktop.tray_idles, 1);
    EXPECT_FALSE(desktop.last_delivered.has_value());
    EXPECT_TRUE(desktop.watches.empty());
  }
}

// Neither the refusal nor a key that could not be sent: such an error gets the general card.
TEST(Delivery, OtherPasteErrorsRaiseThePasteFailedNotice) {
  FakeDesktop desktop;
  desktop.paste_answer = fail("xdotool missing");
  EXPECT_EQ(deliver(request(true), desktop), DeliveryEnd::Failed);
  ASSERT_EQ(desktop.notices.size(), 1U);
  EXPECT_EQ(desktop.notices[0].body_key, "errors.pasteFailed");
}

// A key that could not be sent: the card says why as far as the desktop
// told (refused keys can be allowed at the next start; a key the layout
// lacks is named, with no advice about the desktop's question) and that the
// text is on the clipboard, which the overlay shows too; history on or off.
TEST(Delivery, AFailedPasteKeySaysWhyAndThatTheTextIsOnTheClipboard) {
  struct Case {
    const char* error;
    const char* title;
    const char* body;
    std::vector<std::pair<std::string, std::string>> values;
  };
  // What follows the first colon chooses the card: keys refused at start-up or a session that was
  // ended, a key the keyboard lacks, or any other reason. A missing key's name is passed as a
  // value for the card's text, and is shown as "V" even where the message ends in "v".
  const Case cases[] = {
      {"Failed to click V key: the desktop did not allow simulated keys at start-up: cancelled",
       "notice.keysRefusedTitle", "notice.keysRefusedOnClipboard", {}},
      {"Failed to press modifier key: the desktop ended the session of simulated keys: gone",
       "notice.keysRefusedTitle", "notice.keysRefusedOnClipboard", {}},
      {"Failed to click Insert key: the keyboard has no key for Insert", "notice.keysFailedTitle",
       "notice.keyMissingOnClipboard", {{"key", "Insert"}}},
      {"Failed to click V key: the keyboard layout has no key for v", "notice.keysFailedTitle",
       "notice.keyMissingOnClipboard", {{"key", "V"}}},
      {"Failed to press Shift key: the keyboard's keymap is not known yet: no key can be sent",
       "notice.keysFailedTitle", "notice.keysFailedOnClipboard", {}},
  };
  for (const auto& c : cases) {
    for (bool history : {true, false}) {
      SCOPED_TRACE(std::string(c.error) + (history ? ", history on" : ", history off"));
      FakeDesktop desktop;
      desktop.paste_answer = fail(c.error);
      EXPECT_EQ(deliver(request(history), desktop), DeliveryEnd::Failed);
      ASSERT_EQ(desktop.notices.size(), 1U);
      EXPECT_EQ(desktop.notices[0].title_key, c.title);
      EXPECT_EQ(desktop.notices[0].body_key, c.body);
      EXPECT_EQ(desktop.notices[0].values, c.values);
      EXPECT_EQ(desktop.overlay, std::vector<OverlayEnd>{OverlayEnd::ShowClipboard});
      EXPECT_FALSE(desktop.clipboard.has_value()) << "the paste's own copy is on the clipboard already";
      EXPECT_FALSE(desktop.last_delivered.has_value());
      EXPECT_TRUE(desktop.watches.empty());
    }
  }
}

// The request was made under generation 3 and the desktop is at 4 by now, so the delivery ends
// before the paste. The tray must still go idle, or it would keep showing work.
TEST(Delivery, CancelAfterTheHandOffPastesNothing) {
  FakeDesktop desktop;
  desktop.generation = 4;
  EXPECT_EQ(deliver(request(true), desktop), DeliveryEnd::Cancelled);
  EXPECT_TRUE(desktop.pasted.empty());
  EXPECT_FALSE(desktop.last_delivered.has_value());
  EXPECT_TRUE(desktop.watches.empty());
  EXPECT_EQ(desktop.tray_idles, 1);
}

TEST(Delivery, SuccessfulPasteRemembersTheTextAndWatchesTheField) {
  FakeDesktop desktop;
  // With this method the fake does not call `inserted`, so the overlay has to be settled without
  // it.
  desktop.method_none = true;
  desktop.copy_clipboard = true;
  // Must exist before the delivery, whose log line it catches.
  parlavo::testing::LogCapture log;
  auto r = request(true);
  // Refined 1.2 s ago, handed to the main thread 200 ms after that.
  r.refined_at = std::chrono::steady_clock::now() - std::chrono::milliseconds(1200);
  // Both times are set by the test, so their distance is exactly 200 ms and the pattern below can
  // demand it.
  r.sent_at = r.refined_at + std::chrono::milliseconds(200);
  EXPECT_EQ(deliver(r, desktop), DeliveryEnd::Pasted);
  const auto infos = log.messages("parlavo_app_lib::actions", spdlog::level::info);
  ASSERT_EQ(infos.size(), 1U);
  // Only the pre-paste time is fixed. The others come from the running clock, so any number
  // passes, and the paste's time may carry any of four units.
  const std::regex line(
      R"(Post-processing to inserted text in [0-9.]+s \(pre-paste 200ms, main-thread hop [0-9.]+s, paste [0-9.]+(ns|µs|ms|s)\))");
  EXPECT_TRUE(std::regex_match(infos[0], line)) << infos[0];
  EXPECT_EQ(desktop.pasted, std::vector<std::string>{"Hello. "});
  EXPECT_EQ(desktop.overlay, std::vector<OverlayEnd>{OverlayEnd::ShowClipboard});
  EXPECT_EQ(desktop.last_delivered, "Hello. ");
  EXPECT_EQ(desktop.watches, std::vector<std::string>{"Hello. "});
}

// The working state ends with the text in the field: the overlay is hidden
// then, once, not after the paste's guard.
TEST(Delivery, TheOverlayGoesWhenTheTextIsInNotWhenThePasteEnds) {
  FakeDesktop desktop;
  EXPECT_EQ(deliver(request(true), desktop), DeliveryEnd::Pasted);
  EXPECT_EQ(desktop.overlay, std::vector<OverlayEnd>{OverlayEnd::Hide});
  // One end before `done`, and still just one in the whole list: the end of the paste added no
  // second.
  EXPECT_EQ(desktop.overlay_before_done, 1U);
  EXPECT_EQ(desktop.tray_idles, 1);
}

}  // namespace
}  // namespace parlavo::dictation
