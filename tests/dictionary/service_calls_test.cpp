// The shared-dictionary call frame against the fake service: how each answer
// becomes a value or an error, the one renewal, and the member-list records.

#include <gtest/gtest.h>

#include "dictionary/shared_calls.hpp"
#include "hosted/strict_json.hpp"
#include "support.hpp"

namespace parlavo::dictionary_test {
namespace {

namespace sd = parlavo::dictionary::shared_dictionary;
using hosted::HostedError;
using Mode = fake_service::Rule::Mode;

class SharedCalls : public ServiceFixture {
 protected:
  // The default path is the one the scripted answers below are set for; a different path would
  // miss them.
  sd::CallResult get(std::string_view path = "/v1/dictionaries/5/members") {
    return sd::call_path(*state_, "GET", path);
  }
};

TEST_F(SharedCalls, AnswersBecomeValuesClassesOrRefusals) {
  struct Case {
    int status;
    std::string body;
    std::string outcome;  // "ok", a class label, or "refused:<label>"
    std::string line;     // expected warning, empty for none
  };
  // The status is looked at first: a 200 is a value even if its body has an `error` field, but a
  // success without readable JSON is unreachable. For a failure, a string in `error` makes a
  // refusal, even an empty one. Without it, 404 means unsupported and the other statuses here mean
  // unreachable. In the last case the label keeps its real line feed while the log shows it as
  // \x0a, so a message of the service cannot break a log line in two.
  const Case cases[] = {
      {200, R"({"error":"x","a":1})", "ok", ""},
      {204, "", "unreachable", "shared dictionary: der Dienst antwortete etwas Unlesbares"},
      {200, R"({"a":1} x)", "unreachable", "shared dictionary: der Dienst antwortete etwas Unlesbares"},
      {404, R"({"error":"no_such_dictionary"})", "refused:no_such_dictionary",
       "shared dictionary: der Dienst lehnte ab (no_such_dictionary)"},
      {403, R"({"error":""})", "refused:", "shared dictionary: der Dienst lehnte ab ()"},
      {404, "", "unsupported", "shared dictionary: der Dienst antwortete 404"},
      {404, R"(["error"])", "unsupported", "shared dictionary: der Dienst antwortete 404"},
      {409, R"({"error":5})", "unreachable", "shared dictionary: der Dienst antwortete 409"},
      {503, "", "unreachable", "shared dictionary: der Dienst antwortete 503"},
      {302, "", "unreachable", "shared dictionary: der Dienst antwortete 302"},
      {400, "{\"error\":\"bad\\nline\"}", "refused:bad\nline", "shared dictionary: der Dienst lehnte ab (bad\\x0aline)"},
  };
  for (const auto& c : cases) {
    // A new capture for each case, so that a warning from an earlier case cannot satisfy this one.
    LogCapture capture;
    script_answer("GET", "/v1/dictionaries/5/members", c.status, c.body);
    auto result = get();
    std::string outcome = "ok";
    if (!result) {
      // Refusals and classes share `label`, so the prefix keeps a refusal apart from a class of
      // the same name.
      outcome = std::holds_alternative<sd::Refused>(result.error()) ? "refused:" + sd::label(result.error())
                                                                    : sd::label(result.error());
    }
    EXPECT_EQ(outcome, c.outcome) << c.status << " " << c.body;
    if (result) {
      EXPECT_EQ((*result)["a"], 1);
    }
    if (!c.line.empty()) {
      EXPECT_TRUE(logged(capture, c.line)) << c.line;
    }
    // The error may be touched only when there is no value, hence the null pointer on success. A
    // refusal carries the whole parsed body, not just its label.
    if (const auto* refused = result ? nullptr : std::get_if<sd::Refused>(&result.error())) {
      EXPECT_EQ(refused->body, *hosted::parse_strict(c.body));
    }
  }
}

TEST_F(SharedCalls, RenewsOnceAfterARefusedToken) {
  // The first request meets a 401, which is used up by it; the repeated request then finds the
  // 200.
  script("GET", "/v1/dictionaries/5/members", 401, Mode::Once);
  script_answer("GET", "/v1/dictionaries/5/members", 200, R"({"members":[]})");
  auto renewed = get();
  ASSERT_TRUE(renewed);
  auto first = sent("/v1/dictionaries/5/members");
  ASSERT_EQ(first.size(), 2u);

  LogCapture capture;
  // From here each request is answered with 401, so the renewed token is refused as well.
  script("GET", "/v1/dictionaries/5/members", 401, Mode::Sticky);
  auto refused = get();
  ASSERT_FALSE(refused);
  EXPECT_EQ(sd::label(refused.error()), "unauthorized");
  // The count includes the two requests of the first half. Two more mean one try and one repeat; a
  // third try would show up as five.
  EXPECT_EQ(sent("/v1/dictionaries/5/members").size(), 4u);
  for (const auto& line : capture.lines()) EXPECT_EQ(line.message.find("shared dictionary: der Dienst"), std::string::npos);
}

TEST_F(SharedCalls, TokenFailuresAreClasses) {
  {
    // The block ends the lock before the new state is made, and with the secret gone that state
    // has no session to start from.
    std::lock_guard lock(vault_->mutex);
    vault_->secret.reset();
  }
  auto fresh = make_state(service_->base());
  auto none = sd::call_path(*fresh, "GET", "/v1/dictionaries");
  ASSERT_FALSE(none);
  EXPECT_EQ(sd::label(none.error()), "not_signed_in");
  // Without a session the call fails before anything is sent to the service.
  EXPECT_TRUE(sent("/v1/dictionaries").empty());
  // A stored session that cannot be brought back: the service is gone.
  store(service_->seed_refresh_token());
  // A refresh token is stored this time, but the address leads to a local port where no service is
  // expected. The failure has to be told apart from a missing session, so that a lost connection
  // does not look like being signed out.
  auto stored = make_state("http://127.0.0.1:1");
  auto unreachable = sd::call_path(*stored, "GET", "/v1/dictionaries");
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(sd::label(unreachable.error()), "unreachable");
}

TEST_F(SharedCalls, TimeOutIsUnreachable) {
  http::Limits limits;
  // Short enough to keep the test quick, since the call below waits for the full limit.
  limits.request = std::chrono::milliseconds(300);
  auto slow = make_state(service_->base(), limits);
  store(service_->seed_refresh_token());
  // The access token is fetched before the silent rule is loaded, so the time-out that follows
  // belongs to the dictionary request and not to signing in.
  ASSERT_TRUE(slow->access_token());
  fake_service::Rule rule;
  rule.method = "GET";
  rule.path = "/v1/dictionaries";
  rule.action.never_answer = true;
  service_->load(rule);
  LogCapture capture;
  auto result = sd::call_path(*slow, "GET", "/v1/dictionaries");
  ASSERT_FALSE(result);
  EXPECT_EQ(sd::label(result.error()), "unreachable");
  // The label is the same as for a failed connection; the log line is where the time-out can be
  // recognised.
  EXPECT_TRUE(logged(capture, "shared dictionary: der Dienst war nicht erreichbar (timeout: true)"));
}

TEST(WireRoster, ReadsMembersAndInvitationsStrictly) {
  struct Case {
    const char* body;
    bool readable;
    bool told;  // invitations present
  };
  // Invitations that are absent or null are readable but not told, which differs from an empty
  // list. `members` is required. One bad record on either side makes the whole roster unreadable,
  // such as an id that is a fraction, a string or one past the largest signed 64-bit value, or a
  // `you` that is not a boolean.
  const Case cases[] = {
      {R"({"members":[{"id":1,"email":"a@x","role":"owner","you":true}],"invitations":[]})", true, true},
      {R"({"members":[{"id":1,"email":"a@x","role":"owner"}],"invitations":null})", true, false},
      {R"({"members":[],"extra":1})", true, false},
      {R"({"members":[{"id":1.5,"email":"a","role":"member"}]})", false, false},
      {R"({"members":[{"id":"1","email":"a","role":"member"}]})", false, false},
      {R"({"members":[{"id":9223372036854775808,"email":"a","role":"member"}]})", false, false},
      {R"({"members":[{"id":1,"email":"a","role":"member","you":"yes"}]})", false, false},
      {R"({"members":[{"id":1,"role":"member"}]})", false, false},
      {R"({"members":[],"invitations":[{"id":2}]})", false, false},
      {R"({"members":[],"invitations":{}})", false, false},
      {R"({"invitations":[]})", false, false},
  };
  for (const auto& c : cases) {
    // Each body is valid JSON, so the parse can be dereferenced and a refusal comes from
    // `read_roster` itself.
    auto roster = sd::read_roster(*hosted::parse_strict(c.body));
    EXPECT_EQ(roster.has_value(), c.readable) << c.body;
    if (roster) {
      EXPECT_EQ(roster->invitations.has_value(), c.told) << c.body;
    }
  }
  // 9007199254740993 is 2^53 + 1 and would come back as ...992 after a trip through a double.
  // Negative ids are accepted, and a member without `you` reads as false.
  auto big = sd::read_roster(*hosted::parse_strict(
      R"({"members":[{"id":9007199254740993,"email":"a","role":"member"}],"invitations":[{"id":-3,"email":"b"}]})"));
  ASSERT_TRUE(big);
  EXPECT_EQ(big->members[0].id, 9007199254740993);
  EXPECT_FALSE(big->members[0].you);
  EXPECT_EQ(big->invitations->at(0), (sd::WireInvitation{-3, "b"}));
}

}  // namespace
}  // namespace parlavo::dictionary_test
