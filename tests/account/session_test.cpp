// The account session against the fake service: the one restore per run,
// the renew-once rule, revocation, and the strict reading of token answers.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support.hpp"
#include "tests/support/log_capture.hpp"

namespace parlavo::account_test {
namespace {

using account::AccountError;
using account::AccountStatus;
using account::DictationGate;
using account::StoredToken;
using Mode = fake_service::Rule::Mode;

// The body is read whole or not at all. A repeated key fails the answer even when it is one the
// reader has no use for, such as "note", and so does anything but blanks after the closing brace.
// An extra field that appears once is accepted.
TEST(TokenAnswer, IsReadStrictly) {
  struct Case {
    const char* body;
    bool readable;
  };
  // The raw literals hand the parser a backslash and letters, so the line break and the NUL appear
  // only once the JSON escapes are decoded. The check must therefore look at the decoded token,
  // which later goes into an Authorization header, where a line break would start another header.
  const Case cases[] = {
      {R"({"access_token":"a","refresh_token":"r"})", true},
      {R"( {"refresh_token":"r","access_token":"a","expires_in":3600} )", true},
      {R"({"access_token":"a"})", false},
      {R"({"access_token":"a","refresh_token":"r","access_token":"b"})", false},
      {R"({"access_token":"a","refresh_token":"r","note":1,"note":2})", false},
      {R"({"access_token":"a","refresh_token":7})", false},
      {R"({"access_token":"a","refresh_token":"r"} x)", false},
      {R"({"access_token":"a","refresh_token":"r"}{})", false},
      {R"(["a","r"])", false},
      {R"({"access_token":"a\r\nX-Evil: 1","refresh_token":"r"})", false},
      {R"({"access_token":"a\u0000","refresh_token":"r"})", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto pair = account::parse_token_pair(c.body);
    EXPECT_EQ(pair.has_value(), c.readable) << c.body;
  }
  auto pair = account::parse_token_pair(R"({"refresh_token":"r","access_token":"a","x":null})");
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->access_token, "a");
  EXPECT_EQ(pair->refresh_token, "r");
}

// The comparison is on the dumped text, so the order of the fields counts, and a missing address
// must appear as null rather than be left out.
TEST(AccountStatusJson, KeepsItsOrderAndNull) {
  EXPECT_EQ(account::to_json(AccountStatus{true, "a@b.c"}).dump(), R"({"signed_in":true,"email":"a@b.c"})");
  EXPECT_EQ(account::to_json(AccountStatus{}).dump(), R"({"signed_in":false,"email":null})");
}

TEST(ApiBaseOverride, IsReportedButNeverUsed) {
  struct Case {
    const char* value;
    bool warned;
  };
  // A value made of blanks and slashes counts as not set and gives no warning; " x " still has
  // something left after trimming and does.
  const Case cases[] = {{" /// \t", false}, {"", false}, {"https://elsewhere.example/", true}, {" x ", true}};
  for (const auto& c : cases) {
    parlavo::testing::LogCapture logs;
    ::setenv("PARLAVO_API_BASE", c.value, 1);
    EXPECT_EQ(account::api_base_override(), std::nullopt);
    bool warned = false;
    for (const auto& line : logs.lines()) {
      warned |= line.message == "account: ignoring PARLAVO_API_BASE; a release build always uses its own server";
      // The warning names the variable but must not repeat its value.
      EXPECT_EQ(line.message.find("elsewhere"), std::string::npos);
    }
    EXPECT_EQ(warned, c.warned) << '"' << c.value << '"';
  }
  ::unsetenv("PARLAVO_API_BASE");
}

class Session : public AccountFixture {};

// The first status() performs the restore: one POST trades the stored token for a new pair, and
// the new refresh token replaces the old one in the store. The later calls are answered from the
// live session, which is why the count stays at 1.
TEST_F(Session, RestoresTheStoredSessionOnceAndStoresTheRotatedToken) {
  store(service_->seed_refresh_token());
  EXPECT_EQ(state_->status(), (AccountStatus{true, "seed@example.org"}));
  auto token = state_->access_token();
  ASSERT_TRUE(token);
  EXPECT_EQ(state_->status(), (AccountStatus{true, "seed@example.org"}));

  EXPECT_EQ(requests("POST", "/auth/token"), 1U);
  ASSERT_TRUE(stored());
  EXPECT_NE(*stored(), service_->seed_refresh_token());
  EXPECT_EQ(tokens_->record(), StoredToken::Stored);
  for (const auto& entry : service_->journal()) {
    if (entry.path == "/auth/token") {
      // The exchange carries no bearer token; the access token it yields is first seen on the
      // address request.
      EXPECT_EQ(entry.header("Authorization"), std::nullopt);
    }
    if (entry.path == "/auth/account") {
      EXPECT_EQ(entry.header("Authorization"), "Bearer " + *token);
    }
  }
  EXPECT_EQ(state_->gate(), DictationGate::allowed);
}

// With nothing to exchange, a renewal returns empty before any request, whatever token it is
// given.
TEST_F(Session, WithoutStoredTokenNobodyIsSignedInAndNothingIsSent) {
  EXPECT_EQ(state_->status(), AccountStatus{});
  EXPECT_EQ(state_->renew_access_token("whatever"), std::nullopt);
  EXPECT_TRUE(service_->journal().empty());
  EXPECT_EQ(state_->gate(), DictationGate::sign_in_required);
  EXPECT_EQ(state_->last_gate(), 2);
}

// A caller names the token that was refused. The first one in replaces it; the other nine then
// find that their token is no longer the current one and are given its successor without a
// request.
TEST_F(Session, TenRefusalsOfOneTokenRenewItOnce) {
  store(service_->seed_refresh_token());
  auto refused = state_->access_token();
  ASSERT_TRUE(refused);
  std::vector<std::optional<std::string>> renewed(10);
  {
    // The inner scope joins the threads before the results are read. Each thread writes its own
    // element and the vector is not resized, so the slots need no lock.
    std::vector<std::jthread> callers;
    for (auto& slot : renewed) callers.emplace_back([&] { slot = state_->renew_access_token(*refused); });
  }
  ASSERT_TRUE(renewed[0]);
  EXPECT_NE(*renewed[0], *refused);
  for (const auto& token : renewed) EXPECT_EQ(token, renewed[0]);
  EXPECT_EQ(requests("POST", "/auth/token"), 2U);  // the restore and one renewal
  EXPECT_EQ(state_->access_token(), renewed[0]);
  // A renewal keeps the address without asking for it again.
  EXPECT_EQ(state_->status().email, "seed@example.org");
  EXPECT_EQ(requests("GET", "/auth/account"), 1U);
}

// A failed renewal leaves the refused token current, so the next caller in line cannot take the
// shortcut and makes its own attempt: one POST for the restore plus ten for the callers gives 11.
// The 503 rule is loaded after access_token(), or the restore itself would fail.
TEST_F(Session, TenRenewalsThatCannotReachTheServiceEachTryInTurn) {
  store(service_->seed_refresh_token());
  auto refused = state_->access_token();
  ASSERT_TRUE(refused);
  script("POST", "/auth/token", 503, Mode::Sticky);
  {
    std::vector<std::jthread> callers;
    for (int i = 0; i < 10; ++i) {
      callers.emplace_back([&] { EXPECT_EQ(state_->renew_access_token(*refused), std::nullopt); });
    }
  }
  EXPECT_EQ(requests("POST", "/auth/token"), 11U);
  // The session keeps the refused token and the stored one stays.
  EXPECT_EQ(state_->access_token(), refused);
  EXPECT_TRUE(stored());
}

// The string was not issued by the service at all: differing from the current token is enough to
// be treated as outdated.
TEST_F(Session, ARenewalOfAnOlderTokenAnswersTheCurrentOneWithoutARequest) {
  store(service_->seed_refresh_token());
  auto current = state_->access_token();
  ASSERT_TRUE(current);
  auto before = service_->journal().size();
  EXPECT_EQ(state_->renew_access_token("an-older-token"), current);
  EXPECT_EQ(service_->journal().size(), before);
}

// The parameter says whether the store refuses deletes, so revocation is checked both with the
// entry gone and with it left behind.
class Revocation : public AccountFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(Revocation, SignsOutAndKeepsTheGateShutEvenIfTheEntryStays) {
  vault_->refuse_deletes = GetParam();
  store(service_->seed_refresh_token());
  std::vector<bool> told;
  // Installed before the first status(), so that the listener hears both changes: the stored token
  // first opens the gate, then the 401 closes it.
  state_->set_gate_listener([&](bool required) { told.push_back(required); });
  script("POST", "/auth/token", 401, Mode::Once);

  EXPECT_EQ(state_->status(), AccountStatus{});
  EXPECT_TRUE(state_->locked());
  EXPECT_EQ(stored().has_value(), GetParam());
  EXPECT_EQ(state_->gate(), DictationGate::sign_in_required);
  // A fresh look at the store finds an entry that could not be deleted; the
  // revocation still keeps the gate shut.
  EXPECT_EQ(state_->has_stored_session(), GetParam());
  EXPECT_EQ(state_->gate(), DictationGate::sign_in_required);
  EXPECT_EQ(told, (std::vector<bool>{false, true}));  // allowed by the stored token, then revoked
  EXPECT_EQ(requests("POST", "/auth/token"), 1U);
}

INSTANTIATE_TEST_SUITE_P(DeleteRefused, Revocation, ::testing::Bool());

// Unlike a 503, a 401 ends the session and deletes the stored token. The rule answers once, so the
// signed-out status afterwards comes from the empty store and not from a second refusal.
TEST_F(Session, ARenewalRefusedByTheServiceSignsOut) {
  store(service_->seed_refresh_token());
  auto refused = state_->access_token();
  ASSERT_TRUE(refused);
  script("POST", "/auth/token", 401, Mode::Once);
  EXPECT_EQ(state_->renew_access_token(*refused), std::nullopt);
  EXPECT_FALSE(stored());
  EXPECT_EQ(state_->status(), AccountStatus{});
  EXPECT_EQ(state_->gate(), DictationGate::sign_in_required);
}

// The 503 leaves the caller without a session but keeps the token, and the token alone holds the
// gate open. A failed restore does not use up the one allowed per run: the next status() sends the
// same token again and succeeds, hence two requests.
TEST_F(Session, AnUnreachableRestoreKeepsTheStoredSessionAndTriesAgain) {
  store(service_->seed_refresh_token());
  script("POST", "/auth/token", 503, Mode::Once);
  EXPECT_EQ(state_->status(), AccountStatus{});
  EXPECT_EQ(state_->gate(), DictationGate::allowed);
  EXPECT_EQ(stored(), service_->seed_refresh_token());
  EXPECT_EQ(state_->status(), (AccountStatus{true, "seed@example.org"}));
  EXPECT_EQ(requests("POST", "/auth/token"), 2U);
}

// The service accepts the request and stays silent, so the 300 ms limit is what ends each call.
// There is no retry inside a call: two calls make two requests and two timeout warnings.
TEST_F(Session, ADeadServiceCostsEachCallOneBoundedTry) {
  state_ = make_state(service_->base(), http::Limits{std::chrono::milliseconds(300)});
  store(service_->seed_refresh_token());
  fake_service::Rule rule;
  rule.method = "POST";
  rule.path = "/auth/token";
  rule.mode = Mode::Sticky;
  rule.action.never_answer = true;
  service_->load(rule);
  parlavo::testing::LogCapture logs;
  EXPECT_EQ(state_->access_token(), std::nullopt);
  EXPECT_EQ(state_->access_token(), std::nullopt);
  EXPECT_EQ(requests("POST", "/auth/token"), 2U);
  std::size_t timeouts = 0;
  for (const auto& line : logs.lines()) timeouts += line.message == "account: /auth/token could not be reached (timeout: true)";
  EXPECT_EQ(timeouts, 2U);
  EXPECT_EQ(state_->gate(), DictationGate::allowed);
}

// The distinction decides what happens to the session: refused signs the user out, unreachable
// keeps the stored token for another try. Only the 401 at the end is read as refused.
TEST_F(Session, TokenAnswersOutsideSuccessAreUnreachable) {
  struct Case {
    int status;
    std::string body;
    const char* warning;
  };
  const Case cases[] = {
      {302, "", "account: /auth/token answered 302"},
      {500, "", "account: /auth/token answered 500"},
      {200, R"({"access_token":"a"})", "account: /auth/token answered something unreadable"},
      // Readable, but over the size an account answer may have.
      {200, R"({"access_token":"a","refresh_token":"r"})" + std::string(http::kMaxAnswerBytes, ' '),
       "account: /auth/token answered something unreadable"},
  };
  for (const auto& c : cases) {
    fake_service::Rule rule;
    rule.method = "POST";
    rule.path = "/auth/token";
    rule.action.status = c.status;
    rule.action.body = c.body;
    // The redirect points back at the same path, so following it would show up as an extra request
    // in the final count.
    if (c.status == 302) rule.action.headers.push_back({"Location", service_->base() + "/auth/token"});
    service_->load(rule);
    // Two cases expect the same warning, so each gets its own capture; otherwise the oversized
    // answer could pass on the line logged for the incomplete one. Its padding is blanks, which
    // the parser accepts, leaving size as the reason for refusal.
    parlavo::testing::LogCapture logs;
    auto pair = state_->refresh_tokens("r");
    ASSERT_FALSE(pair);
    EXPECT_EQ(pair.error(), AccountError::unreachable) << c.status;
    bool warned = false;
    for (const auto& line : logs.lines()) warned |= line.message == c.warning;
    EXPECT_TRUE(warned) << c.warning;
  }
  EXPECT_EQ(requests("POST", "/auth/token"), std::size(cases));  // the 302 was not followed
  script("POST", "/auth/token", 401, Mode::Once);
  EXPECT_EQ(state_->refresh_tokens("r").error(), AccountError::refused);
}

// The address is an extra: its failure neither undoes the restore nor signs the user out.
TEST_F(Session, AFailedAddressFetchLeavesNoAddress) {
  store(service_->seed_refresh_token());
  script("GET", "/auth/account", 500, Mode::Once);
  EXPECT_EQ(state_->status(), (AccountStatus{true, std::nullopt}));
}

// The session goes on with the rotated token in memory while the store still holds the old one.
TEST_F(Session, ATokenThatCannotBeStoredStillMakesALiveSession) {
  store(service_->seed_refresh_token());
  vault_->refuse_writes = true;
  parlavo::testing::LogCapture logs;
  EXPECT_TRUE(state_->status().signed_in);
  EXPECT_EQ(stored(), service_->seed_refresh_token());
  bool warned = false;
  for (const auto& line : logs.lines()) {
    warned |= line.message == "account: the refresh token could not be stored; this session ends with the app";
  }
  EXPECT_TRUE(warned);
}

TEST_F(Session, TheGateListenerIsToldOfChangesOnlyOnceInstalled) {
  store(service_->seed_refresh_token());
  ASSERT_TRUE(state_->access_token());  // allowed, nobody to tell
  std::vector<bool> told;
  state_->set_gate_listener([&](bool required) { told.push_back(required); });
  parlavo::testing::LogCapture logs;
  // This listener would add false to the list, so the empty list below also shows that it was not
  // installed.
  state_->set_gate_listener([&](bool) { told.push_back(false); });
  // The current token has to be passed here; an older one would be answered without a renewal and
  // test nothing.
  ASSERT_TRUE(state_->renew_access_token(*state_->access_token()));  // still allowed
  EXPECT_TRUE(told.empty());
  {
    auto session = state_->lock_session();
    // The second argument marks a revocation. With false the gate falls back on the stored token
    // and stays open, so there is no change to report; with true it shuts despite that token, and
    // the listener hears of it once.
    state_->clear_session(*session, false);  // the stored token still opens the gate
    state_->clear_session(*session, true);
  }
  EXPECT_EQ(told, std::vector<bool>{true});
  ASSERT_EQ(logs.lines().size(), 1U);
  EXPECT_EQ(logs.lines()[0].message, "account: a second gate listener was offered and ignored");
}

// The predicate calls every 401 a refusal, yet the second one is returned as an ordinary result:
// the call renews once, sends again with the new token and does not loop. The two POSTs are the
// restore and that renewal.
TEST_F(Session, AnAuthenticatedCallRenewsOnceAndTakesTheSecondAnswer) {
  store(service_->seed_refresh_token());
  std::vector<std::string> sent;
  std::function<int(const std::string&)> send = [&](const std::string& token) {
    sent.push_back(token);
    return 401;
  };
  auto outcome = account::authenticated_call<int>(*state_, send, [](int status) { return status == 401; }, {});
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, 401);
  ASSERT_EQ(sent.size(), 2U);
  EXPECT_NE(sent[0], sent[1]);
  EXPECT_EQ(requests("POST", "/auth/token"), 2U);

  {
    // Emptying the store leaves the second state nothing to restore, so the call fails as not
    // signed in rather than with an answer from send.
    std::lock_guard lock(vault_->mutex);
    vault_->secret.reset();
  }
  auto other = make_state(service_->base());
  EXPECT_EQ(account::authenticated_call<int>(*other, send, [](int) { return false; }, {}).error(),
            account::AuthFailure::not_signed_in);
}

}  // namespace
}  // namespace parlavo::account_test
