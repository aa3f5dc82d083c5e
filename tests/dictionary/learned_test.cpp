// Learned entries and word usage against a real settings store and a real
// history.db in a temporary folder.

#include <gtest/gtest.h>

#include "dictionary/learned.hpp"
#include "dictionary/word_usage.hpp"
#include "managers/history/startup.hpp"
#include "support.hpp"

namespace parlavo::dictionary_test {
namespace {

namespace learned = parlavo::dictionary::learned;
namespace usage = parlavo::dictionary::word_usage;

// Checks that removing and renaming words or replacements keeps the settings record and the
// counters in the history database in step. The fixture opens a history manager on a temporary
// folder with the same settings store and hands it to the dictionary, so commands and raw SQL meet
// in one database. A test seeds counters with sql(), runs a command, then reads back the record,
// the tables or both.
class HistoryCounters : public LocalFixture {
 protected:
  void SetUp() override {
    history::HistoryManagerConfig config;
    config.settings = local_.settings;
    auto manager = history::create_history_manager(temp_.path() / "data", std::move(config));
    // A fatal failure in SetUp keeps the test body from running, so no test goes on with an empty
    // history_.
    ASSERT_TRUE(manager) << manager.error().message;
    history_ = *manager;
    // The learned commands receive only local_.dictionary and reach the counters through this
    // pointer.
    local_.dictionary.history = history_;
  }

  void sql(const std::string& script) {
    auto connection = history_->open_connection();
    ASSERT_TRUE(connection);
    // A failed assertion here leaves only this helper; the calling test carries on with whatever
    // was stored.
    ASSERT_TRUE(connection->exec(script)) << script;
  }
  // "word|count" rows of one table, ordered by word.
  std::vector<std::string> rows(const std::string& table, const std::string& count = "applied") {
    // Table and column names cannot be bound as SQL parameters, so they are pasted into the text.
    // Pass only fixed names from the tests.
    auto connection = history_->open_connection();
    // As SQLite writes the value: a count that became a floating-point
    // number shows as one.
    auto stmt = connection->prepare("SELECT word || '|' || " + count + " AS row FROM " + table + " ORDER BY word");
    // The loop below ends on an error as well as on the last row, so a query that breaks off shows
    // up as a list that is too short.
    std::vector<std::string> out;
    while (stmt->step().value_or(false)) out.push_back(stmt->text("row").value_or("?"));
    return out;
  }
  std::size_t pairs(const std::string& spoken, const std::string& written) {
    auto connection = history_->open_connection();
    auto stmt = connection->prepare("SELECT count(*) AS n FROM correction_pairs WHERE spoken = ?1 AND written = ?2");
    stmt->bind(1, spoken).bind(2, written);
    // 99 stands for a failed query. The tests expect 0, so an error cannot pass for a deleted row.
    if (!stmt->step().value_or(false)) return 99;
    return static_cast<std::size_t>(stmt->integer("n").value_or(99));
  }

  std::shared_ptr<history::HistoryManager> history_;
};

TEST_F(HistoryCounters, RevertLearnedWordRemovesEveryVariantAndBlocksIt) {
  // Three spellings of one word that differ in case and outer spaces, plus one unrelated word that
  // has to survive.
  local_.change([](auto& r) { r.custom_words = {"müller", "MÜLLER", " Müller ", "Zug"}; });
  sql("INSERT INTO correction_targets (word, written, seen) VALUES ('müller', 'Müller', 3), ('zug', 'Zug', 1);"
      "INSERT INTO custom_word_usage (word, applied) VALUES (' Müller ', 2), ('Müller', 5);");
  LogCapture capture;
  ASSERT_TRUE(learned::revert_learned_word(local_.dictionary, " Müller "));
  // The second call finds nothing left to remove and still succeeds; the blocked word must not be
  // listed twice.
  ASSERT_TRUE(learned::revert_learned_word(local_.dictionary, " Müller "));
  auto record = local_.read();
  EXPECT_EQ(record.custom_words, std::vector<std::string>{"Zug"});
  // The block is stored trimmed and in lower case, so it covers the three spellings at once.
  EXPECT_EQ(record.dismissed_correction_words, std::vector<std::string>{"müller"});
  EXPECT_EQ(rows("correction_targets", "seen"), std::vector<std::string>{"zug|1"});
  // Usage rows go by exact spelling. "Müller" without spaces was neither the word passed in nor
  // one of the listed spellings, so its count stays.
  EXPECT_EQ(rows("custom_word_usage"), std::vector<std::string>{"Müller|5"});
  EXPECT_TRUE(logged(capture, "A dictionary word was removed and will not be learned again"));
}

TEST_F(HistoryCounters, RevertAndRenameLearnedReplacements) {
  auto learned_entry = rep("k8s", "Kubernetes");
  learned_entry.learned = true;
  learned_entry.source = settings::ReplacementSource::learned();
  // The pair db/DB is there twice and both copies must go, while DB/DB stays because the spoken
  // form is compared with its case.
  local_.change([&](auto& r) { r.dictionary_replacements = {learned_entry, rep("db", "DB"), rep("db", "DB"), rep("DB", "DB")}; });
  sql("INSERT INTO correction_pairs (spoken, written, seen) VALUES ('db', 'DB', 4), ('k8s', 'Kubernetes', 2);");

  ASSERT_TRUE(learned::revert_learned_replacement(local_.dictionary, "db", "DB"));
  // A pair that is not in the dictionary is still blocked for the future, and the call reports
  // success.
  ASSERT_TRUE(learned::revert_learned_replacement(local_.dictionary, "gone", "x"));
  auto record = local_.read();
  EXPECT_EQ(record.dictionary_replacements, (std::vector<settings::SpokenReplacement>{learned_entry, rep("DB", "DB")}));
  EXPECT_EQ(record.dismissed_correction_pairs, (std::vector<settings::WordPair>{{"db", "DB"}, {"gone", "x"}}));
  EXPECT_EQ(pairs("db", "DB"), 0u);

  ASSERT_TRUE(learned::rename_learned_replacement(local_.dictionary, "k8s", "Kubernetes", "kube", "Kubernetes"));
  record = local_.read();
  EXPECT_EQ(record.dictionary_replacements[0].spoken, "kube");
  EXPECT_EQ(record.dictionary_replacements[0].source, settings::ReplacementSource::learned());
  // A rename blocks the old pair as a removal does, so it is not learned again beside the new one.
  EXPECT_EQ(record.dismissed_correction_pairs.back(), (settings::WordPair{"k8s", "Kubernetes"}));
  EXPECT_EQ(pairs("k8s", "Kubernetes"), 0u);

  // The earlier rename already took this pair away. The command must refuse without writing, which
  // the comparison of the whole record below confirms.
  auto gone = learned::rename_learned_replacement(local_.dictionary, "k8s", "Kubernetes", "a", "b");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "The replacement to rename is no longer in the dictionary");
  EXPECT_EQ(local_.read(), record);
}

TEST_F(HistoryCounters, WordUsageListsRenamesAndForgets) {
  auto empty = usage::get_custom_word_usage(*history_);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  sql("INSERT INTO custom_word_usage (word, applied) VALUES ('x', 3), ('y', 4), ('Big', 12), ('neg', -2);");
  auto listed = usage::get_custom_word_usage(*history_);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->front(), (usage::CustomWordUsage{"Big", 12}));
  // A negative count is reported as 0, but the table keeps its -2, as the rows further down show.
  EXPECT_EQ(listed->back(), (usage::CustomWordUsage{"neg", 0}));
  EXPECT_EQ(usage::to_json(listed->front()).dump(), R"({"word":"Big","applied":12})");

  // The target already exists, so the counts are added: 3 for x and 4 for y leave one row with 7.
  ASSERT_TRUE(usage::rename_custom_word_usage(*history_, "x", "y"));
  ASSERT_TRUE(usage::rename_custom_word_usage(*history_, "big", "z"));  // case-sensitive: nothing found
  // Renaming a word to itself must neither double its count nor delete it; y stays at 7.
  ASSERT_TRUE(usage::rename_custom_word_usage(*history_, "y", "y"));
  EXPECT_EQ(rows("custom_word_usage"), (std::vector<std::string>{"Big|12", "neg|-2", "y|7"}));

  // The largest 64-bit integer. SQLite turns an integer sum that overflows into a floating-point
  // number, so adding 1 has to stop at this value instead.
  sql("INSERT INTO custom_word_usage (word, applied) VALUES ('max', 9223372036854775807), ('one', 1);");
  ASSERT_TRUE(usage::rename_custom_word_usage(*history_, "one", "max"));
  EXPECT_EQ(rows("custom_word_usage").at(1), "max|9223372036854775807");

  ASSERT_TRUE(usage::forget_custom_word_usage(*history_, "y"));
  // Forgetting a word without a row succeeds and changes nothing.
  ASSERT_TRUE(usage::forget_custom_word_usage(*history_, "never"));
  EXPECT_EQ(rows("custom_word_usage"), (std::vector<std::string>{"Big|12", "max|9223372036854775807", "neg|-2"}));
}

}  // namespace
}  // namespace parlavo::dictionary_test
