// The field watch on a scripted field and a clock that moves only when the
// watch sleeps: when it reads, when a correction settles, how it ends, what
// it stores in the history and hands to learning, and the limit of three.

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "../../settings/test_support.hpp"
#include "delivery/fields/field_watch.hpp"
#include "managers/history/history_manager.hpp"
#include "managers/history/startup.hpp"
#include "pipeline/word_lists.hpp"
#include "runtime/json.hpp"
#include "settings/settings_store.hpp"

namespace parlavo::delivery::field_watch {
namespace {

using namespace std::chrono_literals;
using settings::AppSettings;

// The field's text over time: each step holds from its time on.
using Script = std::vector<std::pair<Millis, std::optional<std::string>>>;

class ScriptedField final : public WatchedField {
 public:
  // Script times count from this construction, not from the start of the watch, because the clock
  // is read here.
  ScriptedField(std::shared_ptr<ManualClock> clock, Script script, bool events, int& reads)
      : reads(reads), clock_(std::move(clock)), start_(clock_->now()), script_(std::move(script)), events_(events) {}

  std::optional<std::string> text_now() const {
    std::optional<std::string> text;
    const auto now = clock_->now() - start_;
    // The last step whose time has come wins, so a script must list its steps in rising order.
    // With steps at 0, 3000 and 3800 ms, a reading at 3200 ms gets the second. Before the first
    // step the field answers nothing.
    for (const auto& [from, step] : script_) {
      if (now >= from) text = step;
    }
    return text;
  }
  std::optional<std::string> read() override {
    ++reads;
    if (throw_on_read) throw std::runtime_error("element vanished");
    return text_now();
  }
  bool listen_for_changes(std::shared_ptr<std::atomic<bool>> changed) override {
    // Refusing here is what sends the watch to polling.
    if (!events_) return false;
    changed_ = std::move(changed);
    // The text at this moment is the baseline, so only a later change raises the flag.
    seen_ = text_now();
    return true;
  }
  void stop_listening() override { changed_.reset(); }
  // Called after every step of the clock: a change raises the event.
  void tick() {
    auto now = text_now();
    // The flag is only ever raised here; lowering it is left to the watch. A field that stops
    // answering counts as a change too, since nothing differs from a text.
    if (changed_ && now != seen_) changed_->store(true);
    seen_ = now;
  }

  int& reads;  // outlives the field, which the watch releases
  bool throw_on_read = false;

 private:
  std::shared_ptr<ManualClock> clock_;
  Clock::SteadyTime start_;
  Script script_;
  bool events_;
  std::shared_ptr<std::atomic<bool>> changed_;
  std::optional<std::string> seen_;
};

class ScriptedProber final : public FieldProber {
 public:
  std::unique_ptr<WatchedField> probe(const std::vector<std::string>&) override {
    std::unique_lock lock(mutex);
    // Counted and announced before the wait below, so a test can tell that a watch has reached its
    // probe while it is still held there.
    ++probes;
    probed.notify_all();
    released.wait(lock, [&] { return !hold; });
    if (!next) return nullptr;
    // The field is given away once: a further probe finds none until the test sets another.
    return std::move(next);
  }
  std::mutex mutex;
  std::condition_variable probed;
  std::condition_variable released;
  bool hold = false;
  int probes = 0;
  std::unique_ptr<WatchedField> next;
};

class NullEvents final : public history::HistoryEventSink {
 public:
  Status emit(std::string_view, const nlohmann::ordered_json&) override { return {}; }
};

// Settings and history are the real ones in a temporary folder, while the field, clock and sleep
// are scripted. Because run() watches on the test's own thread and time passes only in the sleep
// hook, a window of 90 seconds takes no real waiting and readings fall at exact instants.
class FieldWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = std::make_shared<settings::SettingsStore>(settings::SettingsStoreConfig{temp_.path(), {}});
    ASSERT_TRUE(store_->update_settings([](AppSettings& s) { s.correction_learning_enabled = true; }));
    auto created = history::create_history_manager(temp_.path(), {{}, {}, store_, std::make_shared<NullEvents>()});
    ASSERT_TRUE(created) << created.error().message;
    history_ = *created;
    lists_.de = pipeline::parse_word_list("morgen\n");
    lists_.en = pipeline::parse_word_list("john\nmeet\ntomorrow\n");
    prober_ = std::make_shared<ScriptedProber>();
    // The watch stores its result on the history row with this file name, so the row has to exist
    // before a watch runs; extent() reads it back.
    history::NewHistoryEntry entry;
    entry.file_name = "rec.wav";
    entry.transcription_text = "meet Jon tomorrow";
    ASSERT_TRUE(history_->save_entry(entry));
  }

  FieldWatchServices services() {
    FieldWatchServices s;
    s.fields = prober_;
    s.settings = store_;
    s.history = history_;
    s.learning = {store_, [this] { return &lists_; }, {}, {}};
    s.refresh_tray = [this]() -> Status {
      ++tray_refreshes;
      return {};
    };
    s.clock = clock_;
    // The order matters: the clock moves first so that tick() sees the text of the new instant,
    // and on_sleep comes last, when the change flag is already up to date.
    s.sleep = [this](Millis d) {
      clock_->advance(d);
      if (field_) field_->tick();
      if (on_sleep) on_sleep();
    };
    return s;
  }

  ScriptedField& field(Script script, bool events = true) {
    auto made = std::make_unique<ScriptedField>(clock_, std::move(script), events, reads_);
    // The prober, and later the watch, owns the field; this plain pointer only lets the sleep hook
    // tick it. It must not be used once the watch has released the field, which is why run()
    // clears it.
    field_ = made.get();
    prober_->next = std::move(made);
    return *field_;
  }

  void run(const std::string& text = "meet Jon tomorrow") {
    FieldWatcher watcher(services());
    watcher.run({text, "rec.wav"});
    field_ = nullptr;
    // Checked after every run, so each way a watch can end, a thrown error included, has to give
    // its place back.
    EXPECT_EQ(watcher.active(), 0);
  }

  // No value means that the watch stored nothing, which differs from "none", the stored result of
  // a watch that found no correction.
  std::optional<std::string> extent() {
    auto connection = history_->open_connection();
    auto stmt = connection->prepare("SELECT correction_extent FROM transcription_history WHERE file_name = 'rec.wav'");
    EXPECT_TRUE(stmt->step().value_or(false));
    return stmt->optional_text("correction_extent").value_or(std::nullopt);
  }
  std::int64_t pair_seen(std::string_view spoken, std::string_view written) {
    auto connection = history_->open_connection();
    auto stmt = connection->prepare("SELECT seen FROM correction_pairs WHERE spoken = ?1 AND written = ?2");
    stmt->bind(1, spoken).bind(2, written);
    if (!stmt->step().value_or(false)) return 0;
    // A count that can't be read gives -1, so that it isn't mistaken for a pair that was never
    // seen.
    return stmt->integer("seen").value_or(-1);
  }

  // Declared first and so destroyed last, after the store and the history that keep their files in
  // it.
  settings::testing::TempDir temp_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::shared_ptr<settings::SettingsStore> store_;
  std::shared_ptr<history::HistoryManager> history_;
  pipeline::DictionaryLexicons lists_;
  std::shared_ptr<ScriptedProber> prober_;
  ScriptedField* field_ = nullptr;
  std::function<void()> on_sleep;
  int tray_refreshes = 0;
  int reads_ = 0;
};

TEST_F(FieldWatchTest, UntouchedFieldIsReadOnceAtTheEndAndStoredAsNone) {
  settings::testing::LogCapture log("parlavo_app_lib::field_watch");
  field({{0ms, "meet Jon tomorrow"}});
  run();
  EXPECT_EQ(reads_, 2);  // the wait for the dictation, and the last reading
  EXPECT_EQ(extent(), "none");
  EXPECT_EQ(tray_refreshes, 2);
  EXPECT_EQ(log.at(spdlog::level::info),
            std::vector<std::string>{
                "Field watch finished: extent=none, pairs=0, left for the end=0, pasted=17 chars, field=17 chars"});
  EXPECT_EQ(log.at(spdlog::level::debug),
            (std::vector<std::string>{"Field watch started on a field of 17 characters",
                                      "Field watch is listening for text changes"}));
}

// The pair is in the finished count (pairs=1) but not among those left for the end (0). A stored
// count of 1 rather than 2 shows that the end didn't hand it over again.
TEST_F(FieldWatchTest, KeptCorrectionSettlesDuringTheWindowAndIsNotHandedOverAgain) {
  settings::testing::LogCapture log("parlavo_app_lib::field_watch");
  field({{0ms, "meet Jon tomorrow"}, {3000ms, "meet John tomorrow"}});
  run();
  EXPECT_EQ(pair_seen("Jon", "John"), 1);
  EXPECT_EQ(extent(), "words");
  const auto info = log.at(spdlog::level::info);
  ASSERT_EQ(info.size(), 2u);
  EXPECT_EQ(info[0], "Field watch: 1 pair(s) settled while the window is open");
  EXPECT_EQ(info[1], "Field watch finished: extent=words, pairs=1, left for the end=0, pasted=17 chars, field=18 chars");
}

TEST_F(FieldWatchTest, CorrectionSettlesOnlyAfterItStayedForItsTime) {
  // On the state directly: seen at 1 s, settled from 2.5 s on, once.
  FieldWatchState state{"meet Jon tomorrow", "meet Jon tomorrow", "meet Jon tomorrow", {}, {}, {}, true};
  EXPECT_TRUE(on_field_text(state, "meet John tomorrow", 1000ms));
  EXPECT_TRUE(state.settled_now.empty());
  // Seen at 1000 ms and due after 1500 ms, so this reading is one millisecond short.
  EXPECT_TRUE(on_field_text(state, "meet John tomorrow", 2499ms));
  EXPECT_TRUE(state.settled_now.empty());
  EXPECT_TRUE(on_field_text(state, "meet John tomorrow", 2500ms));
  EXPECT_EQ(state.settled_now, (std::vector<WordPair>{{"Jon", "John"}}));
  // Clearing the list stands for the caller taking the pairs; the later reading of the same text
  // must not fill it again.
  state.settled_now.clear();
  EXPECT_TRUE(on_field_text(state, "meet John tomorrow", 4000ms));
  EXPECT_TRUE(state.settled_now.empty());
  // Presence: half the words aligned still counts; less ends the watch.
  EXPECT_TRUE(on_field_text(state, "so we meet John tomorrow", 4250ms));
  EXPECT_EQ(state.last, "so we meet John tomorrow");
  // Of the three pasted words only "meet" is left unchanged, one in three. The text before still
  // had "meet" and "tomorrow", two in three. The refused text doesn't replace state.last, so the
  // end can still work from the last text that held the dictation.
  EXPECT_FALSE(on_field_text(state, "we meet John today", 4500ms));
  EXPECT_FALSE(state.alive);
  EXPECT_TRUE(state.pending.empty());
  EXPECT_EQ(state.last, "so we meet John tomorrow");
}

// The correction stands for 800 ms, short of the 1500 ms it needs, and the last reading finds the
// pasted text again, so nothing is left for the end either.
TEST_F(FieldWatchTest, CorrectionRevertedWithinASecondNeverReachesLearning) {
  field({{0ms, "meet Jon tomorrow"}, {3000ms, "meet John tomorrow"}, {3800ms, "meet Jon tomorrow"}});
  run();
  EXPECT_EQ(pair_seen("Jon", "John"), 0);
  EXPECT_EQ(extent(), "none");
}

TEST_F(FieldWatchTest, DeletedDictationEndsEarlyAndTheEndUsesTheLastTextThatHeldIt) {
  settings::testing::LogCapture log("parlavo_app_lib::field_watch");
  field({{0ms, "meet Jon tomorrow"}, {1000ms, "meet John tomorrow"}, {1500ms, "unrelated"}});
  run();
  // One reading each for the pasted text, the correction and the unrelated text, which ends the
  // watch. The correction stood for only 500 ms.
  EXPECT_EQ(reads_, 3);
  const auto debug = log.at(spdlog::level::debug);
  EXPECT_EQ(debug.back(), "Field watch ended early: the dictation is no longer in the field");
  // The correction had no time to settle: it is handed over at the end.
  EXPECT_EQ(log.at(spdlog::level::info).back(),
            "Field watch finished: extent=words, pairs=1, left for the end=1, pasted=17 chars, field=18 chars");
  EXPECT_EQ(pair_seen("Jon", "John"), 1);
  EXPECT_EQ(extent(), "words");
}

TEST_F(FieldWatchTest, FieldThatStopsAnsweringEndsEarly) {
  settings::testing::LogCapture log("parlavo_app_lib::field_watch");
  field({{0ms, "meet Jon tomorrow"}, {1000ms, std::nullopt}});
  run();
  EXPECT_EQ(log.at(spdlog::level::debug).back(), "Field watch ended early: the field is empty or stopped answering");
  // The last text that was read is still the pasted one, so the watch stores "none" rather than
  // nothing.
  EXPECT_EQ(extent(), "none");
}

TEST_F(FieldWatchTest, WithoutTextEventsTheFieldIsPolledEveryQuietInterval) {
  settings::testing::LogCapture log("parlavo_app_lib::field_watch");
  field({{0ms, "meet Jon tomorrow"}}, false);
  run();
  EXPECT_EQ(log.at(spdlog::level::debug)[1], "Field watch is polling gently; this element offers no text events");
  EXPECT_EQ(reads_, 1 + 60 + 1);  // the wait, every 1.5 s for 90 s, the last reading
}

TEST_F(FieldWatchTest, LearningSwitchedOffDuringTheWindowDropsEverything) {
  settings::testing::LogCapture log("parlavo_app_lib::field_watch");
  field({{0ms, "meet Jon tomorrow"}, {3000ms, "meet John tomorrow"}});
  on_sleep = [this] {
    // Time is counted from one hour, taken as the manual clock's start. Learning goes off from 2 s
    // on, before the correction appears at 3 s, and the second condition keeps the settings from
    // being written again at every later sleep.
    if (clock_->now() - Clock::SteadyTime{1h} >= 2000ms && store_->get_settings().correction_learning_enabled) {
      ASSERT_TRUE(store_->update_settings([](AppSettings& s) { s.correction_learning_enabled = false; }));
    }
  };
  run();
  EXPECT_EQ(pair_seen("Jon", "John"), 0);
  EXPECT_EQ(extent(), std::nullopt);
  EXPECT_EQ(log.at(spdlog::level::debug).back(),
            "Learning from corrections was switched off during the window; discarding it");
}

TEST_F(FieldWatchTest, NoWatchWithoutAFieldOrWhenThePasteNeverShows) {
  struct Case {
    const char* name;
    bool with_field;
    Script script;
  };
  const std::vector<Case> cases = {
      {"no focused field (or excluded, or a password field)", false, {}},
      {"paste does not show within 2.5 s", true, {{0ms, "something else"}, {2600ms, "meet Jon tomorrow"}}},
  };
  for (const auto& c : cases) {
    // Without a field the prober has nothing to give and the watch ends before any reading, so the
    // 17 readings below all come from the second case: 2400 / 150 = 16 intervals, plus the one at
    // 0. Its paste appears at 2600 ms, too late to be seen.
    if (c.with_field) field(c.script);
    run();
    EXPECT_EQ(extent(), std::nullopt) << c.name;
  }
  EXPECT_EQ(reads_, 17);  // at 0, 150, …, 2400 ms
}

TEST_F(FieldWatchTest, FailureInsideTheWatchIsCaughtAndLowersTheCount) {
  settings::testing::LogCapture log("parlavo_app_lib::field_watch");
  // The first reading throws, while the watch still waits for the dictation to show.
  field({{0ms, "meet Jon tomorrow"}}).throw_on_read = true;
  run();
  EXPECT_EQ(log.at(spdlog::level::err),
            std::vector<std::string>{"The field watcher panicked; nothing was learned"});
  EXPECT_EQ(tray_refreshes, 2);
  EXPECT_EQ(extent(), std::nullopt);
}

TEST_F(FieldWatchTest, AtMostThreeWatchesRunAndBlankTextsStartNone) {
  settings::testing::LogCapture log("parlavo_app_lib::field_watch");
  prober_->hold = true;  // the watches wait in their probe
  {
    FieldWatcher watcher(services());
    // A blank text takes none of the three places: the three starts after it all reach their
    // probe.
    watcher.start({"   ", "rec.wav"});
    for (int i = 0; i < 3; ++i) watcher.start({"meet Jon tomorrow", "rec.wav"});
    {
      std::unique_lock lock(prober_->mutex);
      // Waits until all three are held in their probe, so none can have finished and freed a place
      // when the fourth start comes.
      prober_->probed.wait(lock, [&] { return prober_->probes == 3; });
    }
    EXPECT_EQ(watcher.active(), 3);
    watcher.start({"meet Jon tomorrow", "rec.wav"});
    {
      // The flag changes under the prober's mutex, or a watch about to wait could miss the wake-up
      // and stay held.
      std::lock_guard lock(prober_->mutex);
      prober_->hold = false;
    }
    prober_->released.notify_all();
  }
  // Still three, so the refused watch never probed. The released ones got no field, which is why
  // the log has no line about a watch that started.
  EXPECT_EQ(prober_->probes, 3);
  EXPECT_EQ(log.at(spdlog::level::debug), std::vector<std::string>{"Already watching 3 fields; skipping this one"});
}

}  // namespace
}  // namespace parlavo::delivery::field_watch
