// The shared round against the fake service: taking dictionaries in,
// following names and roles, vanished dictionaries and their messages,
// deletions by role, a dictionary created during the list call, and which
// failures skip one dictionary or end the round.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "dictionary/shared_calls.hpp"
#include "dictionary/shared_round.hpp"
#include "dictionary/sync_commands.hpp"
#include "support.hpp"

namespace parlavo::dictionary_test {
namespace {

namespace dict = parlavo::dictionary;
using dict::SyncOutcome;
using settings::DictionaryKey;
using settings::SharedDictionary;
using Mode = fake_service::Rule::Mode;

// Drives sync_shared_dictionaries against the scripted fake service and checks the outcome, the
// request bodies in its journal and the settings stored afterwards. A round first asks for the
// list of dictionaries, brings the local ones into line with it, then exchanges entries with one
// POST per dictionary. Tests therefore script the list answer and the sync answers before calling
// round(). An answer scripted with Mode::Once serves a single request, after which the fake
// answers from its own state. The journal grows through a whole test, so counts and bodies include
// those of earlier rounds.
constexpr auto kList = "/v1/dictionaries";

// The items are spliced in as they stand, so an empty string gives {"dictionaries":[]}, the answer
// of an account that belongs to no dictionary.
std::string list_of(const std::string& items) { return R"({"dictionaries":[)" + items + "]}"; }
// The id goes in without quotes because the service sends it as a JSON number, while the settings
// keep it as text. Name and role are not escaped, so they must not hold quotes or backslashes.
std::string item(const std::string& id, const std::string& name, const std::string& role) {
  return R"({"id":)" + id + R"(,"name":")" + name + R"(","role":")" + role + R"("})";
}

// A dictionary as an earlier round would have left it on the device. Entries, mirror, since and
// mine stay at their defaults, so a test sets just what it is about.
SharedDictionary local_dictionary(std::string id, std::string role) {
  SharedDictionary d;
  d.id = std::move(id);
  d.name = "Team";
  d.role = std::move(role);
  return d;
}

class SharedRound : public ServiceFixture {
 protected:
  std::expected<SyncOutcome, std::string> round() { return dict::sync_shared_dictionaries(dictionary()); }
  // The path holds the id, so the answers for several dictionaries can be scripted in any order.
  // Sticky suits a test that must see the same answer even if the round tried again.
  void answer_sync(const std::string& id, int status, std::string body, Mode mode = Mode::Once) {
    script_answer("POST", "/v1/dictionaries/" + id + "/sync", status, std::move(body), mode);
  }
  // Bodies come in the order they were sent, so at(0) is the first exchange of the test and back()
  // the latest.
  std::vector<std::string> bodies(const std::string& id) const {
    std::vector<std::string> out;
    for (const auto& entry : sent("/v1/dictionaries/" + id + "/sync")) out.push_back(entry.body);
    return out;
  }
};

TEST_F(SharedRound, TakesInAMembersDictionaryAndKeepsItsLineFeeds) {
  script_answer("GET", kList, 200, list_of(item("7", "Team B", "member")));
  answer_sync("7", 200,
              R"({"now":"m1","entries":[{"kind":"snippet","spoken":"team sig","written":"Regards\nTeam B","mine":false}]})");
  // The numbers are entries gained, entries lost and entries held at the end. One snippet came in,
  // so 1, 0, 1.
  EXPECT_EQ(round(), (SyncOutcome{1, 0, 1}));
  // A dictionary new to the device has no mark from an earlier exchange, so since is null and
  // there is nothing to send or remove.
  EXPECT_EQ(bodies("7").at(0), R"({"since":null,"entries":[],"removed":[]})");
  auto shared = local_->read().shared_dictionaries;
  ASSERT_EQ(shared.size(), 1u);
  EXPECT_EQ(shared[0].id, "7");
  EXPECT_EQ(shared[0].role, "member");
  EXPECT_EQ(shared[0].snippets, (std::vector<settings::TextSnippet>{{"team sig", "Regards\nTeam B"}}));
  EXPECT_EQ(shared[0].since, "m1");
  // The mirror lists the keys known to be at the service, whoever wrote them. The entry came with
  // "mine":false, so it stands here but not in mine.
  EXPECT_EQ(shared[0].mirror, (std::vector<DictionaryKey>{{"snippet", "team sig"}}));
  EXPECT_TRUE(shared[0].mine.empty());
  // No other account's text reaches the personal lists.
  EXPECT_TRUE(local_->read().dictionary_snippets.empty());

  // Removed from it: the next round leaves a message with the count and no
  // entries of its own.
  script_answer("GET", kList, 200, list_of(""));
  EXPECT_EQ(round(), (SyncOutcome{0, 0, 0}));
  auto after = local_->read();
  EXPECT_TRUE(after.shared_dictionaries.empty());
  ASSERT_EQ(after.vanished_shared_dictionaries.size(), 1u);
  EXPECT_EQ(after.vanished_shared_dictionaries[0],
            (settings::VanishedSharedDictionary{"7", "Team B", 1, {}, {}, {}}));

  // Listed again: the message goes.
  script_answer("GET", kList, 200, list_of(item("7", "Team B", "member")));
  answer_sync("7", 200, R"({"now":"m2"})");
  ASSERT_TRUE(round());
  EXPECT_TRUE(local_->read().vanished_shared_dictionaries.empty());
}

// The count covers all that was lost, 2 words + 1 replacement + 1 snippet = 4, while the texts are
// kept only for the keys in mine: "ours" and "sig". The replacement is not in mine, so its list
// stays empty.
TEST_F(SharedRound, AVanishedDictionaryKeepsOnlyTheUsersOwnEntries) {
  auto d = local_dictionary("7", "member");
  d.words = {"ours", "theirs"};
  d.replacements = {{"a", "b", false, {}}};
  d.snippets = {{"sig", "x\ny"}};
  d.mine = {{"word", "ours"}, {"snippet", "sig"}};
  local_->change([&](auto& s) { s.shared_dictionaries = {d}; });
  script_answer("GET", kList, 200, list_of(""));
  ASSERT_TRUE(round());
  EXPECT_EQ(local_->read().vanished_shared_dictionaries,
            (std::vector<settings::VanishedSharedDictionary>{{"7", "Team", 4, {"ours"}, {}, {{"sig", "x\ny"}}}}));
}

// Deletions are worked out as the mirror's keys that the local lists no longer hold, here
// "mine-gone" and "other-gone". An owner sends both, a member only those also found in mine.
// "kept" is sent under either role although it is not in mine.
TEST_F(SharedRound, NamesAndRolesFollowTheServiceAndDeletionsFollowTheRole) {
  for (std::string role : {"member", "owner"}) {
    auto d = local_dictionary("7", role);
    d.words = {"kept"};
    d.since = "m0";
    d.mirror = {{"word", "kept"}, {"word", "mine-gone"}, {"word", "other-gone"}};
    d.mine = {{"word", "mine-gone"}};
    local_->change([&](auto& s) { s.shared_dictionaries = {d}; });
    script_answer("GET", kList, 200, list_of(item("7", "Renamed", role)));
    // The answer names no entries, and the local word must survive that: a missing list means
    // nothing new, not an emptied dictionary.
    answer_sync("7", 200, R"({"now":"m1"})");
    ASSERT_TRUE(round()) << role;
    const auto body = bodies("7").back();
    const std::string removed = role == "owner"
                                    ? R"("removed":[{"kind":"word","spoken":"mine-gone"},{"kind":"word","spoken":"other-gone"}])"
                                    : R"("removed":[{"kind":"word","spoken":"mine-gone"}])";
    EXPECT_NE(body.find(R"({"since":"m0","entries":[{"kind":"word","spoken":"kept","written":null,"source":"manual"}])"),
              std::string::npos)
        << body;
    EXPECT_NE(body.find(removed), std::string::npos) << body;
    auto stored = local_->read().shared_dictionaries.at(0);
    EXPECT_EQ(stored.name, "Renamed");
    EXPECT_EQ(stored.words, std::vector<std::string>{"kept"});
    // "mine-gone" was the one key in mine, and once its deletion went through it must leave the
    // list too.
    EXPECT_TRUE(stored.mine.empty());
  }
}

TEST_F(SharedRound, OneMissingDictionaryIsSkippedARefusedExchangeEndsTheRound) {
  auto d8 = local_dictionary("8", "member");
  d8.words = {"old"};
  local_->change([&](auto& s) { s.shared_dictionaries = {d8}; });
  const auto listed = list_of(item("7", "A", "member") + "," + item("8", "B", "member"));
  script_answer("GET", kList, 200, listed);
  answer_sync("7", 404, "");
  answer_sync("8", 200, R"({"now":"m","entries":[{"kind":"word","spoken":"new"}]})");
  LogCapture capture;
  // Dictionary 7 answers 404 and adds nothing. Dictionary 8 holds "old" and gains "new", so 1
  // gained, 0 lost, 2 held. The logged count of dictionaries is still 2, as the list named 7 and
  // it stays on the device.
  EXPECT_EQ(round(), (SyncOutcome{1, 0, 2}));
  EXPECT_TRUE(logged(capture, "shared dictionary: ein Wörterbuch war mitten in der Runde nicht mehr da"));
  EXPECT_TRUE(logged(capture, "shared dictionary: 1 dazu, 0 weg, 2 insgesamt in 2 Wörterbuch/Wörterbüchern"));

  script_answer("GET", kList, 200, list_of(item("7", "A2", "member") + "," + item("8", "B", "member")));
  answer_sync("7", 401, "", Mode::Sticky);
  EXPECT_EQ(round(), std::unexpected(std::string("unauthorized")));
  // One body from the 404 of the first round and one from this 401. A repeat after renewing the
  // token would make it three.
  EXPECT_EQ(bodies("7").size(), 2u);  // not repeated with a renewed token
  // Still the one from the first round: 7 is listed ahead of 8, and its 401 ended the round before
  // 8 had its turn.
  EXPECT_EQ(bodies("8").size(), 1u);
  EXPECT_EQ(local_->read().shared_dictionaries.at(0).name, "A2");  // the reconciled list stays
}

// An answer that cannot be read must not be taken for an empty list, or the round would turn the
// local dictionary into a vanished one. That covers an id sent as text and a body without
// "dictionaries", which both count as unreachable. A refusal that carries a label passes that
// label on.
TEST_F(SharedRound, TheListCallIsRenewedOnceAndItsFailuresChangeNothing) {
  auto d = local_dictionary("7", "member");
  local_->change([&](auto& s) { s.shared_dictionaries = {d}; });
  const auto before = local_->read();
  struct Case {
    int status;
    std::string body;
    std::string label;
  };
  const Case cases[] = {
      {200, R"({"dictionaries":[{"id":"7","name":"A","role":"member"}]})", "unreachable"},
      {200, R"({"lists":[]})", "unreachable"},
      {403, R"({"error":"not_allowed"})", "not_allowed"},
      {503, "", "unreachable"},
  };
  for (const auto& c : cases) {
    script_answer("GET", kList, c.status, c.body);
    EXPECT_EQ(round(), std::unexpected(c.label)) << c.body;
    EXPECT_EQ(local_->read(), before) << c.body;
  }
  fake_service::Rule rule;
  rule.method = "GET";
  rule.path = kList;
  // Once, so that the repeated call after the renewal gets past the 401.
  rule.mode = Mode::Once;
  rule.action.status = 401;
  service_->load(rule);
  ASSERT_TRUE(round());  // renewed, then the fake's own (empty) list
  // Four failed calls, the 401 and its repeat make 6. The prefix would also match the sync paths,
  // so the number shows as well that no entries were exchanged.
  EXPECT_EQ(sent(kList).size(), 6u);
}

// The list answer says nothing about a dictionary that came into being while it was under way, so
// its absence there must not be read as a removal.
TEST_F(SharedRound, ADictionaryCreatedDuringTheListCallIsKept) {
  fake_service::Rule rule;
  rule.method = "GET";
  rule.path = kList;
  rule.mode = Mode::Once;
  rule.action.status = 200;
  rule.action.body = list_of("");
  // The fake keeps the answer back under this name until release() is called, which opens a gap to
  // change the settings in.
  rule.action.hold = "list";
  service_->load(rule);
  auto running = std::async(std::launch::async, [&] { return round(); });
  // Waiting here makes sure that the round has sent its list call before the dictionary is added.
  // Without it the change could come first and the test would no longer cover the overlap.
  ASSERT_TRUE(service_->wait_for_held("list", 1, std::chrono::seconds(10)));
  local_->change([](auto& s) { s.shared_dictionaries.push_back(local_dictionary("42", "owner")); });
  answer_sync("42", 200, R"({"now":"m"})");
  service_->release("list");
  ASSERT_TRUE(running.get());
  auto after = local_->read();
  ASSERT_EQ(after.shared_dictionaries.size(), 1u);
  EXPECT_EQ(after.shared_dictionaries[0].id, "42");
  EXPECT_TRUE(after.vanished_shared_dictionaries.empty());
}

// The id is 2^53 + 1. Read as a double it would become 9007199254740992, and the round would then
// store and call a different dictionary.
TEST_F(SharedRound, IdsBeyondDoublePrecisionAreKeptExactly) {
  script_answer("GET", kList, 200, list_of(item("9007199254740993", "Big", "owner")));
  answer_sync("9007199254740993", 200, R"({"now":"m"})");
  ASSERT_TRUE(round());
  EXPECT_EQ(local_->read().shared_dictionaries.at(0).id, "9007199254740993");
  EXPECT_EQ(bodies("9007199254740993").size(), 1u);
}

TEST_F(SharedRound, AnOwnersEntriesTravelThroughTheService) {
  auto created = dict::shared_dictionary::call_path(*state_, "POST", kList, nlohmann::json{{"name", "Family"}});
  ASSERT_TRUE(created);
  const auto id = std::to_string((*created)["id"].get<std::int64_t>());
  // The first round takes the new dictionary in from the list, which is what makes at(0) valid
  // below.
  ASSERT_TRUE(round());
  local_->change([&](auto& s) {
    s.shared_dictionaries.at(0).words = {"Oma", "Opa"};
    s.shared_dictionaries.at(0).replacements = {{"gg", "Gute Grüße", false, settings::ReplacementSource::shared(id)}};
  });
  // Entries that go up are not counted as gained: two words and one replacement give 0, 0, 3.
  EXPECT_EQ(round(), (SyncOutcome{0, 0, 3}));
  local_->change([&](auto& s) { s.shared_dictionaries.at(0).words = {"Oma"}; });
  // Likewise, a word deleted on this device is not counted as lost. It shows in the total, 3 - 1 =
  // 2, and in the removed list of the request.
  EXPECT_EQ(round(), (SyncOutcome{0, 0, 2}));
  EXPECT_NE(bodies(id).back().find(R"("removed":[{"kind":"word","spoken":"Opa"}])"), std::string::npos);

  // A second device of the same account takes the dictionary in as the
  // service holds it, this account's entries marked as its own.
  LocalDictionary second(temp_.path() / "d2");
  second.dictionary.account = state_;
  EXPECT_EQ(dict::sync_shared_dictionaries(second.dictionary), (SyncOutcome{2, 0, 2}));
  auto copy = second.read().shared_dictionaries.at(0);
  EXPECT_EQ(copy.words, std::vector<std::string>{"Oma"});
  EXPECT_EQ(copy.replacements.at(0).written, "Gute Grüße");
  // Compared without regard to order, since only the set of keys matters here.
  EXPECT_THAT(copy.mine, ::testing::UnorderedElementsAre(DictionaryKey{"word", "Oma"}, DictionaryKey{"replacement", "gg"}));
}

}  // namespace
}  // namespace parlavo::dictionary_test
