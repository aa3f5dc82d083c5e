// Correction learning against a real history database and settings store:
// the sighting thresholds of replacements and words, what blocks counting,
// and the re-check of learned entries inside the locked settings update.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../../settings/test_support.hpp"
#include "delivery/correction/correction_learning.hpp"
#include "managers/history/history_manager.hpp"
#include "managers/history/startup.hpp"
#include "pipeline/word_lists.hpp"
#include "runtime/json.hpp"
#include "settings/settings_store.hpp"
#include "text/unicode.hpp"

namespace parlavo::delivery::field_watch {
namespace {

using settings::AppSettings;
using settings::WordPair;

// Stores each event as its name, a space and the JSON payload, so a test can compare name, content
// and order as plain strings. The mutex guards the list against an emit from another thread.
class RecordingEvents final : public history::HistoryEventSink {
 public:
  Status emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    std::lock_guard lock(mutex);
    // The event is recorded before the failure is returned, so a failing sink still shows what was
    // attempted.
    sent.push_back(std::string(event) + " " + payload.dump());
    if (failing) return fail("no window");
    return {};
  }
  std::mutex mutex;
  std::vector<std::string> sent;
  bool failing = false;
};

// Which words are missing matters as much as which are listed: "Jon", "Kubernetis", "Kubernetes"
// and "ex" are unknown, while "john", "there" and "their" are known. The tests pick their branch
// through this, so adding a word here can change their thresholds.
pipeline::DictionaryLexicons word_lists() {
  pipeline::DictionaryLexicons lists;
  lists.de = pipeline::parse_word_list("haus\nmorgen\n");
  lists.en = pipeline::parse_word_list("john\nthere\ntheir\nhouse\n");
  return lists;
}

// Sets up the learning context over one temporary directory, with hooks through which a test can
// withhold the word lists, change the settings in mid-sighting or make the announcement fail.
class CorrectionLearning : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = std::make_shared<settings::SettingsStore>(settings::SettingsStoreConfig{temp_.path(), {}});
    events_ = std::make_shared<RecordingEvents>();
    // The store and the event sink must exist by now, because the history manager is given both.
    auto created = history::create_history_manager(temp_.path(), {{}, {}, store_, events_});
    ASSERT_TRUE(created) << created.error().message;
    history_ = *created;
    context_.settings = store_;
    // Runs the test's hook each time the lists are asked for, which happens in the middle of a
    // sighting. A null result stands for lists that are not available.
    context_.lexicons = [this]() -> const pipeline::DictionaryLexicons* {
      if (on_lexicons) on_lexicons();
      return lists_available ? &lists_ : nullptr;
    };
    context_.raise_notice = [this](LearnedNotice notice) { notices.push_back(std::move(notice)); };
    context_.events = events_;
  }

  // One call counts as one dictation, so the number passed is the number of sightings added to
  // those already in the database.
  void learn(const WordPair& pair, int dictations = 1) {
    for (int i = 0; i < dictations; ++i) learn_and_announce(context_, *history_, pair);
  }

  // The query must take one key and return a column named seen. No row gives 0, and a seen value
  // that cannot be read gives -1, which no test expects.
  std::int64_t count(std::string_view sql, std::string_view key) {
    auto connection = history_->open_connection();
    EXPECT_TRUE(connection);
    auto stmt = connection->prepare(sql);
    EXPECT_TRUE(stmt);
    stmt->bind(1, key);
    auto row = stmt->step();
    if (!row || !*row) return 0;
    return stmt->integer("seen").value_or(-1);
  }
  // Looks the pair up by the exact spelling of both sides, unlike the words, which are stored in
  // lower case.
  std::int64_t pair_seen(const WordPair& p) {
    auto connection = history_->open_connection();
    auto stmt = connection->prepare("SELECT seen FROM correction_pairs WHERE spoken = ?1 AND written = ?2");
    stmt->bind(1, p.spoken).bind(2, p.written);
    auto row = stmt->step();
    if (!row || !*row) return 0;
    return stmt->integer("seen").value_or(-1);
  }
  // The key must already be in lower case: "John" is counted under "john".
  std::int64_t word_seen(std::string_view key) {
    return count("SELECT seen FROM correction_targets WHERE word = ?1", key);
  }
  AppSettings record() { return store_->get_settings(); }
  // A failed assertion here leaves only this helper, not the test that called it.
  void change(const std::function<void(AppSettings&)>& edit) { ASSERT_TRUE(store_->update_settings(edit)); }
  // Returns a copy made under the lock, so the caller can compare it without holding the mutex.
  std::vector<std::string> events() {
    std::lock_guard lock(events_->mutex);
    return events_->sent;
  }

  // Declared first and therefore destroyed last: the directory outlives the store and the history
  // database kept in it.
  settings::testing::TempDir temp_;
  std::shared_ptr<settings::SettingsStore> store_;
  std::shared_ptr<RecordingEvents> events_;
  std::shared_ptr<history::HistoryManager> history_;
  pipeline::DictionaryLexicons lists_ = word_lists();
  bool lists_available = true;
  std::function<void()> on_lexicons;
  LearningContext context_;
  std::vector<LearnedNotice> notices;
};

TEST_F(CorrectionLearning, UnknownSpokenKnownWrittenBecomesAReplacementAtTheThirdDictation) {
  settings::testing::LogCapture log("parlavo_app_lib::field_watch");
  // Two sightings count both the pair and the spelling, but teach neither: "john" is a listed
  // word, and a listed spelling needs three.
  learn({"Jon", "John"}, 2);
  EXPECT_EQ(pair_seen({"Jon", "John"}), 2);
  EXPECT_EQ(word_seen("john"), 2);
  EXPECT_TRUE(record().dictionary_replacements.empty());
  EXPECT_TRUE(record().custom_words.empty());

  // The third sighting brings the pair to 3 and writes the replacement. The spelling is then not
  // counted, or it would reach 3 as well and "John" would also become a custom word.
  learn({"Jon", "John"});
  EXPECT_EQ(pair_seen({"Jon", "John"}), 3);
  EXPECT_EQ(word_seen("john"), 2);  // the replacement branch stops
  const std::vector<settings::SpokenReplacement> expected{
      {"Jon", "John", true, settings::ReplacementSource::learned()}};
  EXPECT_EQ(record().dictionary_replacements, expected);
  EXPECT_TRUE(record().custom_words.empty());
  EXPECT_EQ(log.at(spdlog::level::info),
            std::vector<std::string>{"A correction seen in 3 dictations was taken into the dictionary"});
  // Must stop the test on a mismatch, because the next check reads the first element.
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], (LearnedNotice{"notice.learnedTitle",
                                       "notice.learned",
                                       {{"spoken", "Jon"}, {"written", "John"}},
                                       {LearnedUndo::Kind::Replacement, "Jon", "John", {}}}));
  EXPECT_EQ(events(), std::vector<std::string>{R"(replacement-learned {"spoken":"Jon","written":"John"})"});
}

// "there" is itself a listed word, so the pair is never counted towards a replacement. Only the
// spelling "their" is, and being listed it takes three sightings.
TEST_F(CorrectionLearning, KnownSpokenWordCountsOnlyTheSpelling) {
  learn({"there", "their"}, 2);
  EXPECT_EQ(pair_seen({"there", "their"}), 0);
  EXPECT_EQ(word_seen("their"), 2);
  EXPECT_TRUE(record().custom_words.empty());
  learn({"there", "their"});
  EXPECT_EQ(record().custom_words, std::vector<std::string>{"their"});
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], (LearnedNotice{"notice.learnedWordTitle",
                                       "notice.learnedWord",
                                       {{"word", "their"}},
                                       {LearnedUndo::Kind::Word, {}, {}, "their"}}));
  // A learned word is sent as a bare JSON string, a learned replacement as an object with both
  // sides.
  EXPECT_EQ(events(), std::vector<std::string>{R"(word-learned "their")"});
}

TEST_F(CorrectionLearning, UnknownTermBecomesAWordAtTwoAndAReplacementAtThree) {
  settings::testing::LogCapture log("parlavo_app_lib::field_watch");
  // Neither side is in the lists, so the spelling needs two sightings instead of three while the
  // pair still needs three. The word is learned first, and having it does not stop the pair from
  // reaching its replacement.
  learn({"Kubernetis", "Kubernetes"});
  EXPECT_TRUE(record().custom_words.empty());
  learn({"Kubernetis", "Kubernetes"});
  EXPECT_EQ(record().custom_words, std::vector<std::string>{"Kubernetes"});
  EXPECT_EQ(log.at(spdlog::level::info),
            std::vector<std::string>{"A spelling corrected to in 2 dictations was taken into the dictionary"});
  learn({"Kubernetis", "Kubernetes"});
  ASSERT_EQ(record().dictionary_replacements.size(), 1u);
  EXPECT_EQ(record().dictionary_replacements[0].spoken, "Kubernetis");
  EXPECT_EQ(events(), (std::vector<std::string>{R"(word-learned "Kubernetes")",
                                                R"(replacement-learned {"spoken":"Kubernetis","written":"Kubernetes"})"}));
}

// Three dictations would be enough for any threshold, so counts of 0 show that a blocked pair is
// turned away before it is counted, not just before it is learned.
TEST_F(CorrectionLearning, BlockedPairsCountNothing) {
  struct Case {
    const char* name;
    std::function<void(AppSettings&)> setup;
    WordPair pair;
  };
  const std::vector<Case> cases = {
      {"dismissed pair", [](AppSettings& s) { s.dismissed_correction_pairs.push_back({"Jon", "John"}); },
       {"Jon", "John"}},
      {"spoken form has a replacement in another case",
       [](AppSettings& s) { s.dictionary_replacements.push_back({"JON", "Jonathan", false, {}}); }, {"Jon", "John"}},
      {"written word is a custom word in another case",
       [](AppSettings& s) { s.custom_words.push_back("THEIR"); }, {"there", "their"}},
      {"written word was dismissed", [](AppSettings& s) { s.dismissed_correction_words.push_back("their"); },
       {"there", "their"}},
      {"implausible", [](AppSettings&) {}, {"house", "apple"}},
      {"glued punctuation added", [](AppSettings&) {}, {"hello", "hello,world"}},
  };
  for (const auto& c : cases) {
    notices.clear();
    // Back to default settings, so that one case's block does not carry into the next. The
    // database is not reset: the first two cases share a pair, and the second count is 0 only
    // because the first case added nothing.
    change([](AppSettings& s) { s = AppSettings{}; });
    change(c.setup);
    learn(c.pair, 3);
    EXPECT_EQ(pair_seen(c.pair), 0) << c.name;
    EXPECT_EQ(word_seen(text::to_lower(c.pair.written)), 0) << c.name;
    EXPECT_TRUE(notices.empty()) << c.name;
  }
}

// The spoken "ex" is unknown, so the pair reaches 3 and becomes a replacement, while the
// one-letter "x" is not even counted as a word.
TEST_F(CorrectionLearning, SingleCharacterWordIsNeverACustomWord) {
  learn({"ex", "x"}, 3);
  EXPECT_EQ(pair_seen({"ex", "x"}), 3);
  EXPECT_EQ(word_seen("x"), 0);
  ASSERT_EQ(record().dictionary_replacements.size(), 1u);
  EXPECT_TRUE(record().custom_words.empty());
}

// Without lists no word can be told to be unknown, so the spelling falls back to the higher
// threshold of three and pairs are not counted at all: after six dictations the pair still stands
// at 0.
TEST_F(CorrectionLearning, WithoutWordListsNoReplacementAndWordsNeedThree) {
  lists_available = false;
  learn({"Kubernetis", "Kubernetes"}, 2);
  EXPECT_TRUE(record().custom_words.empty());
  learn({"Kubernetis", "Kubernetes"});
  EXPECT_EQ(record().custom_words, std::vector<std::string>{"Kubernetes"});
  learn({"Kubernetis", "Kubernetes"}, 3);
  EXPECT_EQ(pair_seen({"Kubernetis", "Kubernetes"}), 0);
  EXPECT_TRUE(record().dictionary_replacements.empty());
}

TEST_F(CorrectionLearning, FailedAnnouncementKeepsTheEntry) {
  settings::testing::LogCapture log("parlavo_app_lib::field_watch");
  // Only the event fails. The settings are already written and the notice is still raised, so the
  // error is logged and nothing is rolled back.
  events_->failing = true;
  learn({"Kubernetis", "Kubernetes"}, 2);
  EXPECT_EQ(record().custom_words, std::vector<std::string>{"Kubernetes"});
  EXPECT_EQ(notices.size(), 1u);
  EXPECT_EQ(log.at(spdlog::level::err), std::vector<std::string>{"Failed to announce a learned word: no window"});
}

// Another watch (or the user) changes the dictionary after this sighting read
// the settings and before it writes: the entry is checked again under the lock.
TEST_F(CorrectionLearning, LearnedEntriesAreCheckedAgainInsideTheLockedUpdate) {
  learn({"Kubernetis", "Kubernetes"});
  // The first sighting ran without the hook and left the count at 1. During the second, which
  // reaches the threshold of two, the hook adds the same word in capitals, and the check under the
  // lock ignores case and drops the new entry.
  on_lexicons = [this] { change([](AppSettings& s) { s.custom_words.push_back("KUBERNETES"); }); };
  learn({"Kubernetis", "Kubernetes"});
  EXPECT_EQ(record().custom_words, std::vector<std::string>{"KUBERNETES"});
  EXPECT_TRUE(notices.empty());

  // Cleared so that the next two sightings run undisturbed and bring the new pair to 2.
  on_lexicons = {};
  learn({"Jon", "John"}, 2);
  // The pair is dismissed during its third sighting, the one that would have made it a
  // replacement.
  on_lexicons = [this] { change([](AppSettings& s) { s.dismissed_correction_pairs.push_back({"Jon", "John"}); }); };
  learn({"Jon", "John"});
  EXPECT_TRUE(record().dictionary_replacements.empty());
  EXPECT_TRUE(notices.empty());
  // Covers both halves of the test: an entry dropped under the lock is not announced either.
  EXPECT_TRUE(events().empty());
}

}  // namespace
}  // namespace parlavo::delivery::field_watch
