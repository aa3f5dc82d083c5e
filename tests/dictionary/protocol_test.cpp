// The sync records on the wire, the rule check of answered entries, the
// deletions a round sends, and how an answer changes the lists.

#include <gtest/gtest.h>

#include "dictionary/protocol.hpp"

namespace parlavo::dictionary_test {
namespace {

using namespace parlavo::dictionary;
using settings::ReplacementSource;

DictionaryKey key(std::string kind, std::string spoken) { return {std::move(kind), std::move(spoken)}; }

// The last flag separates the two helpers: `kept` leaves it false for an entry that stays, `gone`
// sets it for a deletion. Written and source default to nothing, so a word needs two arguments,
// while a replacement or snippet left without a written text is a deliberate invalid entry.
WireAnswer kept(std::string kind, std::string spoken, std::optional<std::string> written = std::nullopt,
                std::optional<std::string> source = std::nullopt, bool mine = false) {
  return {std::move(kind), std::move(spoken), std::move(written), std::move(source), mine, false};
}

WireAnswer gone(std::string kind, std::string spoken) { return {std::move(kind), std::move(spoken), {}, {}, false, true}; }

// The expected text is compared byte for byte, so the order of keys, the absence of blanks and the
// order words, replacements, snippets are all pinned. Words have no written form and send null;
// words and snippets both report the source "manual".
TEST(SyncRequestWire, WritesEveryEntryInWireOrder) {
  std::vector<std::string> words{"Zug"};
  // One entry per source. The details stay local: the file name "list.txt" and the list id "42" do
  // not appear in the request, and a shared entry goes out as "manual", while imported and learned
  // keep their names.
  std::vector<SpokenReplacement> replacements{
      {"ka", "Katze", false, ReplacementSource::imported("list.txt")},
      {"sh", "Shared", false, ReplacementSource::shared("42")},
      {"le", "Learned", true, ReplacementSource::learned()},
  };
  std::vector<TextSnippet> snippets{{"sig", "Regards\nTeam"}};
  SyncRequest request{std::nullopt, request_entries(words, replacements, snippets), {key("word", "Bahn")}};
  EXPECT_EQ(serialize(request),
            R"({"since":null,"entries":[{"kind":"word","spoken":"Zug","written":null,"source":"manual"},)"
            R"({"kind":"replacement","spoken":"ka","written":"Katze","source":"imported"},)"
            R"({"kind":"replacement","spoken":"sh","written":"Shared","source":"manual"},)"
            R"({"kind":"replacement","spoken":"le","written":"Learned","source":"learned"},)"
            R"({"kind":"snippet","spoken":"sig","written":"Regards\nTeam","source":"manual"}],)"
            R"("removed":[{"kind":"word","spoken":"Bahn"}]})");
  // Empty lists are still written as `[]` and not left out, and a mark that is present replaces
  // the null of the request above.
  EXPECT_EQ(serialize({std::string("mark-1"), {}, {}}), R"({"since":"mark-1","entries":[],"removed":[]})");
}

// Reading is all or nothing: one entry with a missing or wrongly typed field makes the whole
// answer unreadable, even when a good entry precedes it. Unknown keys are ignored, at the top as
// well as inside an entry.
TEST(SyncAnswerWire, ReadsOnlyWholeWellTypedAnswers) {
  struct Case {
    const char* body;
    bool readable;
    std::size_t entries;
  };
  // `now` is required and must be a string, while `entries` may be absent and then counts as
  // empty, but may not be an object. Blanks around the document are fine, a second JSON value
  // after it is not. Within an entry, `written` and `source` accept null.
  const Case cases[] = {
      {R"({"now":"m"})", true, 0},
      {R"( {"now":"m","entries":[],"extra":1} )", true, 0},
      {R"({"now":"m","entries":[{"kind":"x","spoken":"y","written":null,"source":null,"other":2}]})", true, 1},
      {R"({"entries":[]})", false, 0},
      {"", false, 0},
      {R"({"now":"m"} {})", false, 0},
      {R"({"now":5})", false, 0},
      {R"({"now":"m","entries":{}})", false, 0},
      {R"({"now":"m","entries":[{"kind":"word"}]})", false, 0},
      {R"({"now":"m","entries":[{"kind":"word","spoken":"a"},{"spoken":"b"}]})", false, 0},
      {R"({"now":"m","entries":[{"kind":"word","spoken":"a","mine":"yes"}]})", false, 0},
      {R"({"now":"m","entries":[{"kind":"word","spoken":"a","written":3}]})", false, 0},
      {R"({"now":"m","entries":[{"kind":"word","spoken":"a","deleted":1}]})", false, 0},
  };
  for (const auto& c : cases) {
    auto answer = parse_sync_answer(c.body);
    EXPECT_EQ(answer.has_value(), c.readable) << c.body;
    if (answer) {
      EXPECT_EQ(answer->entries.size(), c.entries) << c.body;
    }
  }
  // In the raw literal `\n` is a JSON escape of two characters; the parser turns it into the real
  // line feed that the comparison of `written` expects.
  auto full = parse_sync_answer(
      R"({"now":"n","entries":[{"kind":"snippet","spoken":"s","written":"a\nb","source":"x","mine":true,"deleted":false}]})");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->now, "n");
  EXPECT_EQ(full->entries[0].written, "a\nb");
  EXPECT_TRUE(full->entries[0].mine);
}

// Ids must survive without passing through a double. 9007199254740993 is 2^53 + 1, which a double
// would round to 9007199254740992, so the first case fails as soon as the reader converts through
// floating point.
TEST(WireListRead, IdsAreSigned64BitIntegers) {
  using nlohmann::json;
  struct Case {
    const char* text;
    std::optional<std::int64_t> id;
  };
  // The range ends exactly at INT64_MAX: 9223372036854775807 is read, one more is refused instead
  // of wrapping to a negative id. Fractions and digits in quotes are refused too, as is a record
  // whose name is missing or null.
  const Case cases[] = {
      {R"({"id":9007199254740993,"name":"n","role":"owner"})", 9007199254740993},
      {R"({"id":-3,"name":"n","role":"member"})", -3},
      {R"({"id":9223372036854775807,"name":"n","role":"x"})", INT64_MAX},
      {R"({"id":9223372036854775808,"name":"n","role":"x"})", std::nullopt},
      {R"({"id":1.5,"name":"n","role":"x"})", std::nullopt},
      {R"({"id":"7","name":"n","role":"x"})", std::nullopt},
      {R"({"id":7,"role":"x"})", std::nullopt},
      {R"({"id":7,"name":null,"role":"x"})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto read = read_wire_dictionary(json::parse(c.text));
    // An unreadable record is folded into an empty optional, so one comparison covers both the
    // refusal and the exact id.
    EXPECT_EQ(read ? std::optional(read->id) : std::nullopt, c.id) << c.text;
  }
  // The list is accepted as a bare object or wrapped in an array of exactly one element; both
  // forms must give the same records.
  auto plain = read_wire_list(json::parse(R"({"dictionaries":[{"id":7,"name":"B","role":"member"}]})"));
  auto wrapped = read_wire_list(json::parse(R"([{"dictionaries":[{"id":7,"name":"B","role":"member"}]}])"));
  ASSERT_TRUE(plain && wrapped);
  EXPECT_EQ(wrapped->at(0).name, "B");
  // Refusals of the list as a whole: the `dictionaries` key is missing, one record lacks its role,
  // or the wrapping array holds two elements, where choosing one would silently drop the other.
  EXPECT_FALSE(read_wire_list(json::parse(R"({"lists":[]})")));
  EXPECT_FALSE(read_wire_list(json::parse(R"({"dictionaries":[{"id":7,"name":"B"}]})")));
  EXPECT_FALSE(read_wire_list(json::parse(R"([{"dictionaries":[]},{"dictionaries":[]}])")));
}

TEST(WireEntryRule, ChecksTheFieldsOfEachKind) {
  const std::string eighty(80, 'a');
  std::string eighty_umlauts;
  // Each "ä" takes two bytes in UTF-8, so this string has 160 bytes but 80 characters. It passes
  // the limit of 80 only if characters are counted.
  for (int i = 0; i < 80; ++i) eighty_umlauts += "ä";
  struct Case {
    WireAnswer entry;
    bool ok;
  };
  // Blanks at the ends do not count, so eighty characters with two blanks on each side still pass.
  // A snippet's written text may hold line feeds, `${` and up to 4000 characters, but no tab or
  // carriage return, and must not be blank. A replacement's written text must stay on one line. An
  // unknown kind passes even with an empty phrase, because `apply_answer` skips such entries and
  // they must not count as rejected.
  const Case cases[] = {
      {kept("word", eighty), true},
      {kept("word", eighty + "a"), false},
      {kept("word", eighty_umlauts), true},
      {kept("word", "  " + eighty + "  "), true},
      {kept("word", "a${b}"), false},
      {kept("word", "a\tb"), false},
      {kept("word", "  "), false},
      {kept("replacement", "x", "y"), true},
      {kept("replacement", "x"), false},
      {kept("replacement", "x", "a\nb"), false},
      {kept("snippet", "sig", "Regards\nTeam"), true},
      {kept("snippet", "sig"), false},
      {kept("snippet", "sig", " \n \n"), false},
      {kept("snippet", "sig", "a\tb"), false},
      {kept("snippet", "sig", "a\rb"), false},
      {kept("snippet", "sig", std::string(4000, 'x')), true},
      {kept("snippet", "sig", std::string(4001, 'x')), false},
      {kept("snippet", "sig", "a${b}"), true},
      {kept("other", ""), true},
  };
  // The written text is cut to 20 characters in the failure message, since some cases carry 4000.
  for (const auto& c : cases)
    EXPECT_EQ(wire_entry_ok(c.entry), c.ok) << c.entry.kind << " [" << c.entry.spoken << "] "
                                            << c.entry.written.value_or("<none>").substr(0, 20);
}

TEST(Deletions, OnlyMirrorKeysNowMissingAndForMembersOnlyTheirOwn) {
  const std::vector<DictionaryKey> mirror{key("word", "Zug"), key("word", "Bahn"), key("replacement", "a"),
                                          key("snippet", "s")};
  // Keys match on kind and exact spelling. "zug" does not stand in for the mirrored "Zug", and the
  // snippet "a" does not stand in for the replacement "a", so both mirrored keys count as removed.
  // The result keeps the order of the mirror.
  const std::vector<DictionaryKey> current{key("word", "zug"), key("word", "Bahn"), key("snippet", "a")};
  EXPECT_EQ(removed_since_mirror(mirror, current),
            (std::vector<DictionaryKey>{key("word", "Zug"), key("replacement", "a"), key("snippet", "s")}));
  // `mine` holds one key that is gone and one that is still present. With the last argument false,
  // a deletion must be both missing and in `mine`: "Bahn" fails the first test, "Zug" and the
  // replacement "a" fail the second, which leaves the snippet "s". With true, `mine` is not
  // consulted.
  const std::vector<DictionaryKey> mine{key("snippet", "s"), key("word", "Bahn")};
  EXPECT_EQ(shared_deletions(mirror, current, mine, false), (std::vector<DictionaryKey>{key("snippet", "s")}));
  EXPECT_EQ(shared_deletions(mirror, current, mine, true), removed_since_mirror(mirror, current));
  // Without a mirror nothing counts as removed, whatever the current lists hold.
  EXPECT_TRUE(removed_since_mirror({}, current).empty());
}

// Owns the three lists that `lists()` hands to `apply_answer`. The changes are read back from
// these members afterwards, so the fixture has to outlive the call.
struct ListsFixture {
  std::vector<std::string> words;
  std::vector<SpokenReplacement> replacements;
  std::vector<TextSnippet> snippets;
  Lists lists() { return {words, replacements, snippets}; }
};

TEST(ApplyAnswer, AppendsReplacesAndRemovesInAnswerOrder) {
  struct Case {
    const char* name;
    std::vector<WireAnswer> answer;
    std::vector<std::string> words;
    std::vector<SpokenReplacement> replacements;
    std::vector<TextSnippet> snippets;
    // In the order added, removed, rejected. Changing an existing entry counts as none of these.
    ApplyCounts counts;
  };
  const SpokenReplacement learned_ab{"a", "b", true, ReplacementSource::learned()};
  // Every case starts from the word "Zug", the learned replacement a to b and the snippet s to t.
  // An imported source arrives with an empty file name because the wire carries none, and an
  // unknown source such as "weird" becomes manual. In the last case "X" is appended, removed and
  // appended again, which gives two added and one removed although the list grew by one.
  const Case cases[] = {
      {"word differing in case is new", {kept("word", "zug")}, {"Zug", "zug"}, {learned_ab}, {{"s", "t"}}, {1, 0, 0}},
      {"word present", {kept("word", "Zug")}, {"Zug"}, {learned_ab}, {{"s", "t"}}, {0, 0, 0}},
      {"same replacement keeps its source", {kept("replacement", "a", "b", "manual")}, {"Zug"}, {learned_ab},
       {{"s", "t"}}, {0, 0, 0}},
      {"changed replacement takes written and source, keeps the flag",
       {kept("replacement", "a", "c", "imported")},
       {"Zug"},
       {{"a", "c", true, ReplacementSource::imported("")}},
       {{"s", "t"}},
       {0, 0, 0}},
      {"new replacement", {kept("replacement", "n", "m", "learned"), kept("replacement", "o", "p", "weird")},
       {"Zug"}, {learned_ab, {"n", "m", true, ReplacementSource::learned()}, {"o", "p", false, ReplacementSource::manual()}},
       {{"s", "t"}}, {2, 0, 0}},
      {"snippet text replaced, not counted", {kept("snippet", "s", "Regards\nB")}, {"Zug"}, {learned_ab},
       {{"s", "Regards\nB"}}, {0, 0, 0}},
      {"a snippet never touches a replacement", {kept("snippet", "a", "x")}, {"Zug"}, {learned_ab},
       {{"s", "t"}, {"a", "x"}}, {1, 0, 0}},
      {"unknown kinds change nothing", {kept("other", "Zug"), gone("other", "Zug")}, {"Zug"}, {learned_ab},
       {{"s", "t"}}, {0, 0, 0}},
      {"later entries see earlier ones", {kept("word", "X"), gone("word", "X"), kept("word", "X")}, {"Zug", "X"},
       {learned_ab}, {{"s", "t"}}, {2, 1, 0}},
  };
  for (const auto& c : cases) {
    // Built anew for each case, since `apply_answer` changes the lists in place.
    ListsFixture f{{"Zug"}, {learned_ab}, {{"s", "t"}}};
    auto counts = apply_answer(f.lists(), c.answer);
    EXPECT_EQ(f.words, c.words) << c.name;
    EXPECT_EQ(f.replacements, c.replacements) << c.name;
    EXPECT_EQ(f.snippets, c.snippets) << c.name;
    EXPECT_EQ(counts.added, c.counts.added) << c.name;
    EXPECT_EQ(counts.removed, c.counts.removed) << c.name;
    EXPECT_EQ(counts.rejected, c.counts.rejected) << c.name;
  }
}

TEST(ApplyAnswer, DeletionsRemoveEveryMatchAndRejectedEntriesAreOnlyCounted) {
  const SpokenReplacement a1{"a", "b", false, ReplacementSource::manual()};
  const SpokenReplacement a2{"a", "c", false, ReplacementSource::manual()};
  // Duplicates are set up on purpose: a deletion has to take out both "Zug" entries and both
  // replacements for "a", not stop at the first match.
  ListsFixture f{{"Zug", "x", "Zug"}, {a1, a2}, {{"s", "t"}}};
  auto counts = apply_answer(f.lists(), {kept("word", std::string(81, 'x')), gone("word", "Zug"),
                                         gone("replacement", "a"), gone("snippet", "nope"), kept("replacement", "q")});
  EXPECT_EQ(f.words, std::vector<std::string>{"x"});
  EXPECT_TRUE(f.replacements.empty());
  EXPECT_EQ(f.snippets.size(), 1u);
  EXPECT_EQ(counts.added, 0u);
  // Entries are counted, not deletions in the answer: two words and two replacements make four,
  // and the unknown snippet "nope" adds nothing. The two rejected ones are the word of 81
  // characters and the replacement without a written text.
  EXPECT_EQ(counts.removed, 4u);
  EXPECT_EQ(counts.rejected, 2u);
}

TEST(ApplyAnswer, KeepsMineInStepWithTheAnswer) {
  ListsFixture f{{"a"}, {}, {}};
  // "b" is in `mine` but not in the word list, so its deletion has to clear the key even though no
  // word is removed.
  std::vector<DictionaryKey> mine{key("word", "a"), key("word", "b")};
  apply_answer(f.lists(),
               {kept("word", "a", {}, {}, false), kept("word", "c", {}, {}, true), gone("word", "b"),
                kept("word", std::string(81, 'x'), {}, {}, true)},
               &mine);
  // "a" leaves because the answer says it is not ours, "b" because it is deleted, and "c" joins.
  // The word of 81 characters is flagged as ours but rejected, so its key must not get in.
  EXPECT_EQ(mine, (std::vector<DictionaryKey>{key("word", "c")}));
}

}  // namespace
}  // namespace parlavo::dictionary_test
