// Creation and the membership commands against the fake service's shared
// dictionaries, with the real settings store.

#include <gtest/gtest.h>

#include "dictionary/creation.hpp"
#include "dictionary/membership.hpp"
#include "support.hpp"

namespace parlavo::dictionary_test {
namespace {

namespace sd = parlavo::dictionary::shared_dictionary;
using Mode = fake_service::Rule::Mode;

// Drives the commands for creating, sharing, leaving and dissolving a dictionary, and compares
// three views of each step: the returned value, the requests the fake service received and the
// copy in the local settings. Most answers come from the service's own state; answers it would not
// give by itself are scripted just before the call. The local copy may change only once the
// service has agreed, and malformed ids are refused before a request goes out.
class Membership : public ServiceFixture {
 protected:
  // A dictionary this account owns, with `others` further members.
  std::string owned(std::size_t others) {
    auto created = sd::create(dictionary(), "Team");
    // An ASSERT cannot be used in a function that returns a value, so a failure is recorded and an
    // empty id handed back.
    EXPECT_TRUE(created);
    if (!created) return {};
    // The owner is not counted here: three others make four people, but the service reports three
    // members attached.
    for (std::size_t i = 0; i < others; ++i)
      EXPECT_TRUE(service_->add_member(std::stoll(created->id), "m" + std::to_string(i) + "@example.org"));
    return created->id;
  }
  std::vector<std::string> local_ids() {
    std::vector<std::string> ids;
    for (const auto& d : local_->read().shared_dictionaries) ids.push_back(d.id);
    return ids;
  }
};

TEST_F(Membership, CreateSendsTheTrimmedNameAndListsTheDictionary) {
  LogCapture capture;
  auto created = sd::create(dictionary(), "  Team \n");
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ(created->id, "42");
  EXPECT_EQ(created->name, "Team");
  EXPECT_EQ(created->role, "owner");
  EXPECT_FALSE(created->since);
  EXPECT_EQ(sent("/v1/dictionaries").at(0).body, R"({"name":"Team"})");
  EXPECT_EQ(local_->read().shared_dictionaries, std::vector<settings::SharedDictionary>{*created});
  EXPECT_TRUE(logged(capture, "shared dictionary: ein geteiltes Wörterbuch wurde angelegt"));

  // A round that brought it in first keeps its record.
  script_answer("POST", "/v1/dictionaries", 200, R"({"id":42,"name":"Renamed","role":"owner"})");
  // Gives the stored copy content that a fresh creation would not have, so an overwrite would be
  // noticed.
  local_->change([](auto& r) { r.shared_dictionaries[0].words = {"kept"}; });
  auto again = sd::create(dictionary(), "x");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->name, "Renamed");
  // The returned value is built from the service's answer and has no words, while the stored copy
  // with the same id keeps its own.
  EXPECT_TRUE(again->words.empty());
  EXPECT_EQ(local_->read().shared_dictionaries.at(0).words, std::vector<std::string>{"kept"});

  // Three answers with status 200 that still cannot be used: an id sent as a string, a missing
  // role and an empty body. They are treated like a service that was not reached.
  for (const char* body : {R"({"id":"43","name":"a","role":"owner"})", R"({"id":43,"name":"a"})", ""}) {
    script_answer("POST", "/v1/dictionaries", 200, body);
    auto unreadable = sd::create(dictionary(), "y");
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error(), "unreachable") << body;
  }
  auto refused = sd::create(dictionary(), "   ");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "bad_name");
  // Neither the unreadable answers nor the refused name left an entry behind.
  EXPECT_EQ(local_ids(), std::vector<std::string>{"42"});
}

TEST_F(Membership, IdsMustBeAsciiDigitsAndNothingIsSent) {
  // The third entry is made of full-width digits, which a Unicode digit test would accept.
  const std::string bad[] = {"", "4a", "\xef\xbc\x91\xef\xbc\x92", " 42"};
  for (const auto& id : bad) {
    EXPECT_EQ(sd::leave(dictionary(), id).error(), "invalid_id");
    EXPECT_EQ(sd::members(dictionary(), id).error(), "invalid_id");
    EXPECT_EQ(sd::dissolve(dictionary(), id, std::nullopt).error(), "invalid_id");
    EXPECT_EQ(sd::invite(dictionary(), id, "a@example.org").error(), "invalid_id");
    // The dictionary id is valid here, so the error has to come from the check of the second id.
    EXPECT_EQ(sd::remove_member(dictionary(), "42", id).error(), "invalid_id");
    EXPECT_EQ(sd::withdraw_invitation(dictionary(), "42", id).error(), "invalid_id");
  }
  EXPECT_TRUE(sent("/v1/").empty());
  // Leading zeros are sent as given.
  EXPECT_EQ(sd::leave(dictionary(), "0042").error(), "no_such_dictionary");
  EXPECT_EQ(sent("/v1/dictionaries/0042/membership").size(), 1u);
}

TEST_F(Membership, DissolveAsksThenConfirmsTheCount) {
  auto id = owned(3);
  // Without a count the call only asks. Attached members come back as a successful outcome with
  // their number, not as an error.
  auto asked = sd::dissolve(dictionary(), id, std::nullopt);
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->dump(), R"({"outcome":"members_attached","members":3})");
  // A count that no longer fits dissolves nothing and returns the current one, so the question can
  // be put again.
  auto wrong = sd::dissolve(dictionary(), id, 2);
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->dump(), R"({"outcome":"members_attached","members":3})");
  EXPECT_EQ(local_ids(), std::vector<std::string>{id});

  auto done = sd::dissolve(dictionary(), id, 3);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->dump(), R"({"outcome":"done"})");
  EXPECT_TRUE(local_ids().empty());
  auto requests = sent("/v1/dictionaries/" + id);
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2].method, "DELETE");
  // The confirmed number travels with the request, which lets the service compare it with its own
  // count.
  EXPECT_EQ(requests[2].query, "members=3");
}

TEST_F(Membership, UnusableAttachedCountIsTheErrorLabel) {
  // Missing, negative, fractional, one past the largest unsigned 32-bit number, and a string. With
  // none of these can the question be asked, so the bare label is returned as an error.
  for (const char* count : {"", R"(,"members":-1)", R"(,"members":1.5)", R"(,"members":4294967296)", R"(,"members":"3")"}) {
    script_answer("DELETE", "/v1/dictionaries/42", 409, std::string(R"({"error":"members_attached")") + count + "}");
    auto result = sd::dissolve(dictionary(), "42", std::nullopt);
    ASSERT_FALSE(result) << count;
    EXPECT_EQ(result.error(), "members_attached");
  }
  // 4294967295 is 2^32 - 1, the largest count that is accepted.
  script_answer("DELETE", "/v1/dictionaries/42", 409, R"({"error":"members_attached","members":4294967295})");
  EXPECT_EQ(sd::dissolve(dictionary(), "42", std::nullopt)->dump(), R"({"outcome":"members_attached","members":4294967295})");
}

TEST_F(Membership, MemberListKeepsOrderExactIdsAndTheInvitationsQuestion) {
  auto id = owned(1);
  ASSERT_TRUE(sd::invite(dictionary(), id, "  new@example.org\t"));
  EXPECT_EQ(sent("/v1/dictionaries/" + id + "/invitations").at(0).body, R"({"email":"new@example.org"})");
  auto roster = sd::members(dictionary(), id);
  ASSERT_TRUE(roster) << roster.error();
  EXPECT_EQ(roster->dump(),
            R"({"members":[{"id":"7","email":"seed@example.org","role":"owner","you":true},)"
            R"({"id":"8","email":"m0@example.org","role":"member","you":false}],)"
            R"("invitations":[{"id":"9","email":"new@example.org"}]})");

  // This id is 2^53 + 1. Read as a double it would become 9007199254740992, so it has to stay an
  // integer until it is turned into a string.
  script_answer("GET", "/v1/dictionaries/5/members", 200,
                R"({"members":[{"id":9007199254740993,"email":"b","role":"member"}]})");
  // A missing "you" is read as false. Missing invitations become null, which differs from the
  // empty list shown further down when there are none.
  EXPECT_EQ(sd::members(dictionary(), "5")->dump(),
            R"({"members":[{"id":"9007199254740993","email":"b","role":"member","you":false}],"invitations":null})");
  LogCapture capture;
  // One unusable id makes the whole list unreadable; the row is not quietly left out.
  script_answer("GET", "/v1/dictionaries/5/members", 200, R"({"members":[{"id":1.5,"email":"b","role":"member"}]})");
  EXPECT_EQ(sd::members(dictionary(), "5").error(), "unreachable");
  EXPECT_TRUE(logged(capture, "shared dictionary: die Mitgliederliste war unlesbar"));

  ASSERT_TRUE(sd::withdraw_invitation(dictionary(), id, "9"));
  ASSERT_TRUE(sd::remove_member(dictionary(), id, "8"));
  EXPECT_EQ(sd::members(dictionary(), id)->dump(),
            R"({"members":[{"id":"7","email":"seed@example.org","role":"owner","you":true}],"invitations":[]})");
  EXPECT_EQ(sd::remove_member(dictionary(), id, "7").error(), "owner_stays");
}

TEST_F(Membership, LeaveRemovesTheLocalCopyOnlyAfterTheServiceAgreed) {
  // Seeded by hand rather than created, so both answers about this dictionary are scripted.
  settings::SharedDictionary joined;
  joined.id = "5";
  joined.role = "member";
  local_->change([&](auto& r) { r.shared_dictionaries = {joined}; });
  script_answer("DELETE", "/v1/dictionaries/5/membership", 503, "");
  // A failed request must keep the local copy, otherwise the dictionary would vanish here while
  // the account is still a member.
  EXPECT_EQ(sd::leave(dictionary(), "5").error(), "unreachable");
  EXPECT_EQ(local_ids(), std::vector<std::string>{"5"});
  script_answer("DELETE", "/v1/dictionaries/5/membership", 200, "{}");
  ASSERT_TRUE(sd::leave(dictionary(), "5"));
  EXPECT_TRUE(local_ids().empty());
}

}  // namespace
}  // namespace parlavo::dictionary_test
