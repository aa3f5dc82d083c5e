// The commands that work on this device only, against a real settings
// store: the personal list writers, the local copy of a shared dictionary
// under the ownership rule, the overrides, and settling a vanished message.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "dictionary/list_commands.hpp"
#include "dictionary/membership.hpp"
#include "dictionary/revision.hpp"
#include "dictionary/shared_entries.hpp"
#include "support.hpp"

namespace parlavo::dictionary_test {
namespace {

using namespace parlavo::dictionary;
using settings::DictionaryKey;
using settings::SharedDictionary;
using settings::SpokenReplacement;

// Runs the commands that change settings on this device and checks both what they store and what
// they refuse to store. A fixture seeds the record through change(), a test calls a command and
// then reads the record back. A caller may pass a revision, a hash of the list as it last saw it,
// and a mismatch ends in "stale_list" with no write. List writers also wait for the sweep lock, so
// their change lands on top of what its holder wrote.
class ListCommands : public LocalFixture {};

TEST_F(ListCommands, StoreTheKeptListAndLogTheRejectedCount) {
  LogCapture capture;
  // Two entries are refused: the second "Zug", an exact repeat, and the word containing a tab.
  // "zug" stays, because repeats are compared with their case here.
  ASSERT_TRUE(update_custom_words(local_.dictionary, {"Zug", "zug", "Zug", "a\tb"}));
  EXPECT_EQ(local_.read().custom_words, (std::vector<std::string>{"Zug", "zug"}));
  EXPECT_TRUE(logged(capture, "update_custom_words: 2 Eintrag/Einträge abgelehnt (Regelverstoß)"));

  // The outer spaces are kept as given; this writer does not trim the spoken form.
  ASSERT_TRUE(update_dictionary_replacements(local_.dictionary, {rep(" k8s ", "Kubernetes")}));
  // A plain line feed is allowed inside a snippet, a carriage return is not.
  ASSERT_TRUE(update_dictionary_snippets(local_.dictionary, {{"sig", "Regards\nTeam"}, {"bad", "a\r\nb"}}));
  auto record = local_.read();
  EXPECT_EQ(record.dictionary_replacements, (std::vector<SpokenReplacement>{rep(" k8s ", "Kubernetes")}));
  EXPECT_EQ(record.dictionary_snippets, (std::vector<settings::TextSnippet>{{"sig", "Regards\nTeam"}}));
  EXPECT_TRUE(logged(capture, "update_dictionary_snippets: 1 Eintrag/Einträge abgelehnt (Regelverstoß)"));

  // An empty list is a valid value and clears the stored one.
  ASSERT_TRUE(update_custom_words(local_.dictionary, {}));
  EXPECT_TRUE(local_.read().custom_words.empty());
}

TEST_F(ListCommands, StaleRevisionIsRefusedAndWritesNothing) {
  local_.change([](auto& r) { r.custom_words = {"Zug", "Bahn"}; });
  const auto as_read = revision_of_words({"Zug", "Bahn"});
  // The revision is the hash of the compact JSON array, so order and spelling both count.
  EXPECT_EQ(revision_of_words({"Zug", "Bahn"}), sha256_hex(R"(["Zug","Bahn"])"));

  // Another device's round adds a word after the page read the list.
  local_.change([](auto& r) { r.custom_words.push_back("Gleis"); });
  auto stale = update_custom_words(local_.dictionary, {"Zug"}, as_read);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error(), "stale_list");
  EXPECT_EQ(local_.read().custom_words, (std::vector<std::string>{"Zug", "Bahn", "Gleis"}));

  // With the revision of the list as it now stands, the same write goes through.
  ASSERT_TRUE(update_custom_words(local_.dictionary, {"Zug"}, revision_of_words({"Zug", "Bahn", "Gleis"})));
  EXPECT_EQ(local_.read().custom_words, (std::vector<std::string>{"Zug"}));

  local_.change([](auto& r) { r.dictionary_replacements = {rep("a", "b")}; });
  // The revision of an empty list is well formed, but one replacement is stored, so even a write
  // that would empty the list is refused.
  auto replacements = update_dictionary_replacements(local_.dictionary, {}, revision_of_replacements({}));
  ASSERT_FALSE(replacements);
  EXPECT_EQ(replacements.error(), "stale_list");
  EXPECT_EQ(sha256_hex(R"({"replacements":[]})").size(), 64u);
  // The hash covers the learned flag and the source as well, so a change to either makes an older
  // revision stale although the visible forms are the same.
  EXPECT_EQ(revision_of_replacements({rep("a", "b")}),
            sha256_hex(R"([{"spoken":"a","written":"b","learned":false,"source":{"kind":"manual"}}])"));
}

TEST_F(ListCommands, WaitForTheHoldAndKeepWhatTheHolderWrote) {
  // Held in an optional so that the lock can be released in the middle of the test.
  auto guard = std::make_optional(local_.dictionary.sweep.hold());
  // A thread of its own is needed because the call blocks. The loop below waits until the writer
  // is queued, which puts the next change to the record between its start and its turn.
  auto writer = std::async(std::launch::async, [&] { return update_custom_words(local_.dictionary, {"Zug"}); });
  while (local_.dictionary.sweep.waiting() != 1) std::this_thread::yield();
  // What a round writes while it holds the lock survives the list's write.
  local_.change([](auto& r) { r.dictionary_sync_since = "2025-01-01T00:00:00Z"; });
  guard.reset();
  ASSERT_TRUE(writer.get());
  auto record = local_.read();
  EXPECT_EQ(record.custom_words, (std::vector<std::string>{"Zug"}));
  // The writer has to read the record after it gets the lock. A copy read before waiting would
  // overwrite this mark with the older state.
  EXPECT_EQ(record.dictionary_sync_since, "2025-01-01T00:00:00Z");
}

class SharedEntries : public LocalFixture {
 protected:
  void SetUp() override {
    SharedDictionary dictionary;
    dictionary.id = "7";
    dictionary.name = "Team";
    dictionary.role = "member";
    // The last word is 81 characters long, one over the limit, and stands for an entry that came
    // in from elsewhere but could not be entered here.
    dictionary.words = {"theirs", "ours", std::string(81, 'x')};
    dictionary.replacements = {rep("k8s", "Kubernetes")};
    dictionary.snippets = {{"sig", "Regards"}};
    // Lists the entries this account wrote: the word "ours" and the snippet. "theirs" and the k8s
    // replacement belong to others, so a member may not remove them.
    dictionary.mine = {{"word", "ours"}, {"snippet", "sig"}};
    local_.change([&](auto& r) { r.shared_dictionaries = {dictionary}; });
  }
  SharedDictionary stored() { return local_.read().shared_dictionaries.at(0); }
  // The role in the local copy decides whether entries of others may be removed.
  void set_role(std::string role) {
    local_.change([&](auto& r) { r.shared_dictionaries[0].role = role; });
  }
};

TEST_F(SharedEntries, MemberRemovesOnlyOwnEntries) {
  const auto before = stored();
  struct Case {
    const char* what;
    std::vector<std::string> words;
    std::optional<std::string> error;
  };
  // The over-long word somebody else wrote is dropped by the sanitizer and
  // so counts as removed.
  const Case cases[] = {
      {"unchanged (long word dropped)", {"theirs", "ours", std::string(81, 'x')}, "not_your_entry"},
      {"removes another's word", {"ours"}, "not_your_entry"},
      {"unknown id", {}, "no_such_dictionary"},
  };
  for (const auto& c : cases) {
    // Dictionary "8" does not exist in the store, which holds only "7".
    auto id = c.error == "no_such_dictionary" ? "8" : "7";
    // The replacements are passed back unchanged, so a refusal can only come from the words or the
    // id.
    auto result = shared_dictionary::set_entries(local_.dictionary, id, c.words, before.replacements);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), *c.error) << c.what;
    // Comparing the whole entry shows that a refused call leaves the words, the replacements and
    // the ownership list alone.
    EXPECT_EQ(stored(), before) << c.what;
  }
}

TEST_F(SharedEntries, MineFollowsTheChange) {
  // Drop the invalid word first, as the owner may.
  set_role("owner");
  ASSERT_TRUE(shared_dictionary::set_entries(local_.dictionary, "7", {"theirs", "ours"}, {rep("k8s", "Kubernetes")}));
  set_role("member");
  // Removing its own word, adding a new one and a replacement.
  ASSERT_TRUE(shared_dictionary::set_entries(local_.dictionary, "7", {"theirs", "new", "new"},
                                             {rep("k8s", "Kubernetes"), rep("db", "database")}));
  auto dictionary = stored();
  // "new" was sent twice and is stored once.
  EXPECT_EQ(dictionary.words, (std::vector<std::string>{"theirs", "new"}));
  // The ownership list follows the edit: "ours" leaves with its word, "new" and "db" enter as this
  // account's entries. The snippet key stays, because this command does not edit snippets.
  EXPECT_EQ(dictionary.mine, (std::vector<DictionaryKey>{{"word", "new"}, {"replacement", "db"}, {"snippet", "sig"}}));
  EXPECT_EQ(dictionary.snippets, (std::vector<settings::TextSnippet>{{"sig", "Regards"}}));
}

TEST_F(SharedEntries, OwnerMayEmptyTheListsAndStaleRevisionIsRefused) {
  set_role("owner");
  // The revision is checked for the owner too; being allowed to remove everything does not get
  // round it.
  auto stale = shared_dictionary::set_entries(local_.dictionary, "7", {}, {}, "0000");
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error(), "stale_list");
  ASSERT_TRUE(shared_dictionary::set_entries(local_.dictionary, "7", {}, {}, revision_of_shared_entries(stored())));
  auto dictionary = stored();
  EXPECT_TRUE(dictionary.words.empty());
  EXPECT_TRUE(dictionary.replacements.empty());
  // With the words gone, the key for "ours" goes as well, so no key points to a missing word.
  EXPECT_EQ(dictionary.mine, (std::vector<DictionaryKey>{{"snippet", "sig"}}));
}

TEST(SharedOverrides, PersonalReplacementsOverrideByFoldedSpokenForm) {
  settings::AppSettings record;
  EXPECT_TRUE(shared_dictionary::overrides(record).empty());
  SharedDictionary first;
  first.id = "1";
  first.replacements = {rep("kubernetes", "K8s"), rep("other", "x")};
  SharedDictionary second;
  second.id = "2";
  record.shared_dictionaries = {first, second};
  // Dictionaries without an override are still listed, with an empty list, in the order of the
  // record.
  EXPECT_EQ(shared_dictionary::overrides(record),
            (std::vector<shared_dictionary::SharedOverrides>{{"1", {}}, {"2", {}}}));
  // Folding drops the capital and the trailing comma, so "Kubernetes," meets the shared
  // "kubernetes". The differing written forms play no part, and the result names the shared
  // spelling.
  record.dictionary_replacements = {rep("Kubernetes,", "Kubernetes")};
  auto found = shared_dictionary::overrides(record);
  EXPECT_EQ(found, (std::vector<shared_dictionary::SharedOverrides>{{"1", {"kubernetes"}}, {"2", {}}}));
  EXPECT_EQ(to_json(found[0]).dump(), R"({"dictionary":"1","spoken":["kubernetes"]})");
}

class VanishedMessages : public LocalFixture {
 protected:
  void SetUp() override {
    settings::VanishedSharedDictionary message;
    message.id = "9";
    message.name = "Old";
    message.words = {"Foo", "foo", "Foo"};
    // "Hello, World" folds to the same form as the personal "hello world!" below and so counts as
    // present. The second entry is new and names its shared source.
    message.replacements = {rep("Hello, World", "Hi"), {"new", "Neu", false, settings::ReplacementSource::shared("9")}};
    message.snippets = {{"Sig", "Regards\nA"}};
    local_.change([&](auto& r) {
      r.vanished_shared_dictionaries = {message};
      r.custom_words = {"foo"};
      r.dictionary_replacements = {rep("hello world!", "Hello")};
    });
  }
};

TEST_F(VanishedMessages, AdoptTakesOnlyFormsNotYetHeld) {
  LogCapture capture;
  auto counts = shared_dictionary::adopt(local_.dictionary, "9");
  // Words give one adopted ("Foo") and two skipped ("foo" and the repeated "Foo"). Replacements
  // give one of each, and the snippet is adopted: 1 + 1 + 1 and 2 + 1.
  EXPECT_EQ(counts, (shared_dictionary::Adopted{3, 3}));
  auto record = local_.read();
  EXPECT_TRUE(record.vanished_shared_dictionaries.empty());
  // Words are compared with their case, unlike spoken forms, so "Foo" is added beside "foo".
  EXPECT_EQ(record.custom_words, (std::vector<std::string>{"foo", "Foo"}));
  EXPECT_EQ(record.dictionary_replacements,
            (std::vector<SpokenReplacement>{rep("hello world!", "Hello"),
                                            {"new", "Neu", false, settings::ReplacementSource::shared("9")}}));
  EXPECT_EQ(record.dictionary_snippets, (std::vector<settings::TextSnippet>{{"Sig", "Regards\nA"}}));
  EXPECT_TRUE(logged(capture,
                     "shared dictionary: 3 Einträge eines verschwundenen Wörterbuchs übernommen, 3 standen schon da"));
  EXPECT_EQ(to_json(counts).dump(), R"({"adopted":3,"skipped":3})");
}

TEST_F(VanishedMessages, UnknownMessageChangesNothing) {
  const auto before = local_.read();
  // An unknown message is no error; the counts are simply zero.
  EXPECT_EQ(shared_dictionary::adopt(local_.dictionary, "10"), (shared_dictionary::Adopted{0, 0}));
  EXPECT_EQ(local_.read(), before);
  shared_dictionary::dismiss_vanished(local_.dictionary, "10");
  EXPECT_EQ(local_.read(), before);
  // Dismissing drops the message without taking over its words.
  shared_dictionary::dismiss_vanished(local_.dictionary, "9");
  EXPECT_TRUE(local_.read().vanished_shared_dictionaries.empty());
  EXPECT_EQ(local_.read().custom_words, before.custom_words);
}

}  // namespace
}  // namespace parlavo::dictionary_test
