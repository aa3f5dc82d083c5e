/*
 * Checks word lists from parsing up to the shared store. Text is parsed line by line into a list
 * of lower-cased words, where words from the leading lines also get a rank; a German and an
 * English list then form the lexicons, whose views answer for one language or both. The store
 * obtains its files through a resolver, loads them once and hands out the same lexicons to every
 * caller. A list that cannot be found or read is logged and stays empty, without affecting the
 * other.
 */
#include "pipeline/word_lists.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "support.hpp"

namespace parlavo::pipeline {
namespace {

using ::testing::HasSubstr;

TEST(WordLists, CommentAndBlankLinesHoldNoWordButCountAsLines) {
  // Ranks count distinct words, not lines: "haus" stands on the third line yet has rank 1.
  // Carriage returns and surrounding spaces are stripped.
  const auto list = parse_word_list("# ranked words\r\n\r\n  Haus \r\nund\n#not a word\nUnd\nbaum\n");
  EXPECT_TRUE(list.contains("haus"));
  // Words are lower-cased when stored, but a lookup is not, so callers must pass the lower-case
  // form.
  EXPECT_FALSE(list.contains("Haus"));
  EXPECT_FALSE(list.contains("# ranked words"));
  EXPECT_FALSE(list.contains("#not a word"));
  EXPECT_EQ(list.size(), 3U);
  EXPECT_EQ(list.rank("haus"), 1U);
  EXPECT_EQ(list.rank("und"), 2U);   // "Und" again keeps its first rank
  EXPECT_EQ(list.rank("baum"), 3U);  // and does not shift later words
}

TEST(WordLists, OnlyTheFirst50000LinesAreRanked) {
  std::string text = "# head\n";
  // The loop adds kRankedLines - 2 empty lines after the head, which puts the next word exactly on
  // the last ranked line.
  for (std::size_t line = 2; line < kRankedLines; ++line) text += "\n";
  text += "letzt\n";   // line 50,000
  text += "danach\n";  // line 50,001
  // A repeat beyond the limit neither takes the rank away nor adds an entry.
  text += "LETZT\n";
  const auto list = parse_word_list(text);
  EXPECT_EQ(list.rank("letzt"), 1U);
  EXPECT_TRUE(list.contains("danach"));
  EXPECT_FALSE(list.contains_ranked("danach"));
  EXPECT_EQ(list.rank("danach"), std::nullopt);
  EXPECT_EQ(list.ranked_size(), 1U);
}

// A list grown word by word, past many resizes of its index: every word is
// found with its rank, and a word that only shares letters with stored ones
// (a prefix, an extension, two neighbours run together) is not.
TEST(WordLists, AGrowingListFindsExactlyItsWords) {
  WordList list;
  constexpr std::size_t kWords = 20'000;
  // Every second word is ranked, so ranks advance at half the pace of the index: "w0" has 1, "w2"
  // has 2 and "w19998" has 10,000.
  for (std::size_t i = 0; i < kWords; ++i) list.add("w" + std::to_string(i), i % 2 == 0);
  list.add("w0", false);  // a repeat keeps the first entry
  EXPECT_EQ(list.size(), kWords);
  EXPECT_EQ(list.ranked_size(), kWords / 2);
  for (std::size_t i = 0; i < kWords; ++i) {
    const auto word = "w" + std::to_string(i);
    ASSERT_TRUE(list.contains(word)) << word;
    EXPECT_EQ(list.rank(word), i % 2 == 0 ? std::optional<std::uint32_t>(i / 2 + 1) : std::nullopt) << word;
  }
  for (const char* absent : {"", "w", "w20000", "w01", "w1w2", "w19999 "}) EXPECT_FALSE(list.contains(absent)) << absent;
  // A list that has had no word added must still answer a lookup.
  EXPECT_FALSE(WordList().contains("w0"));
}

TEST(WordLists, ViewsCombineTheTwoLists) {
  // The German words come first. "und" is in both lists, so the combined views have to cope with
  // an overlap.
  const auto lexicons = testing::lexicons_from({"haus", "und"}, {"house", "und"});
  EXPECT_TRUE(lexicons.all_words().contains("haus"));
  EXPECT_TRUE(lexicons.all_words().contains("house"));
  EXPECT_FALSE(lexicons.all_de().contains("house"));
  EXPECT_TRUE(lexicons.top_words().contains("house"));
  EXPECT_TRUE(known_words_for(lexicons, "de").contains("haus"));
  EXPECT_FALSE(known_words_for(lexicons, "de").contains("house"));
  EXPECT_TRUE(known_words_for(lexicons, "en").contains("house"));
  // A language without a list of its own is served from the combined words, as is no language at
  // all.
  EXPECT_TRUE(known_words_for(lexicons, "fr").contains("house"));
  EXPECT_TRUE(known_words_for(lexicons, std::nullopt).contains("haus"));
  EXPECT_TRUE(known_words_for(lexicons, "de-DE").contains("house"));  // only exactly "de" narrows
}

class LexiconStoreTest : public ::testing::Test {
 protected:
  LexiconStoreTest() {
    // mkdtemp overwrites the X's in place, so it needs a writable string; each test gets a fresh
    // directory.
    std::string pattern = (std::filesystem::temp_directory_path() / "parlavo-lexicons-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    std::filesystem::create_directories(root_ / "dictionary");
  }
  ~LexiconStoreTest() override { std::filesystem::remove_all(root_); }

  void write(const std::string& name, const std::string& content) {
    // The temporary stream closes at the end of this statement, so the content is on disk before a
    // store reads it.
    std::ofstream(root_ / "dictionary" / name) << content;
  }

  ResourceResolver resolver() const {
    // The root is captured by value, so the resolver does not depend on the fixture object.
    return [root = root_](std::string_view relative) -> std::optional<std::filesystem::path> {
      EXPECT_TRUE(relative.starts_with("resources/dictionary/"));
      // Drops the "resources" prefix: "resources/dictionary/de_wordlist.txt" becomes
      // "dictionary/de_wordlist.txt" under the root.
      auto path = root / std::filesystem::path(relative).lexically_relative("resources");
      if (!std::filesystem::exists(path)) return std::nullopt;
      return path;
    };
  }

  std::filesystem::path root_;
};

TEST_F(LexiconStoreTest, AMissingListLeavesItsLanguageEmptyWithAWarning) {
  write("de_wordlist.txt", "Haus\nund\n");
  // The capture must be in place before the lists load, or the warning would be missed.
  testing::LogCapture log;
  LexiconStore store(resolver());
  const auto& lexicons = store.dictionary_lexicons();
  EXPECT_TRUE(lexicons.all_de().contains("haus"));
  EXPECT_EQ(lexicons.en.size(), 0U);
  EXPECT_TRUE(lexicons.all_words().contains("und"));
  EXPECT_FALSE(lexicons.top_en().contains("und"));
  EXPECT_THAT(log.lines(), ::testing::Contains(AllOf(HasSubstr("[parlavo_app_lib::commands::dictionary] [warning]"),
                                                     HasSubstr("Could not resolve dictionary resource "
                                                               "resources/dictionary/en_wordlist.txt"))));
}

TEST_F(LexiconStoreTest, AnUnreadableListIsReportedWithItsPath) {
  write("en_wordlist.txt", "house\n");
  // The folder exists, so the resolver returns its path and the failure comes at reading, not at
  // resolving.
  std::filesystem::create_directories(root_ / "dictionary" / "de_wordlist.txt");  // a folder, not a file
  testing::LogCapture log;
  LexiconStore store(resolver());
  EXPECT_EQ(store.dictionary_lexicons().de.size(), 0U);
  EXPECT_TRUE(store.dictionary_lexicons().all_en().contains("house"));
  EXPECT_THAT(log.lines(), ::testing::Contains(HasSubstr("Could not read dictionary resource " +
                                                         (root_ / "dictionary" / "de_wordlist.txt").string())));
}

TEST_F(LexiconStoreTest, LoadsOnceForAllThreads) {
  write("de_wordlist.txt", "haus\n");
  write("en_wordlist.txt", "house\n");
  int resolved = 0;
  LexiconStore store([&, inner = resolver()](std::string_view relative) {
    ++resolved;  // guarded by the store's once-only load
    return inner(relative);
  });
  // The vector has its full size before the threads start, so the references to its slots stay
  // valid and each thread writes to its own.
  std::vector<const DictionaryLexicons*> seen(8);
  std::vector<std::thread> threads;
  for (auto& slot : seen) threads.emplace_back([&store, &slot] { slot = &store.dictionary_lexicons(); });
  for (auto& thread : threads) thread.join();
  // Equal addresses show that the callers share one object, not equal copies.
  for (const auto* lexicons : seen) EXPECT_EQ(lexicons, seen.front());
  // One call for each of the two lists; a second load would raise the count to four.
  EXPECT_EQ(resolved, 2);
}

}  // namespace
}  // namespace parlavo::pipeline
