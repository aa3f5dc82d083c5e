// Refinement and command editing against the fake service: request bodies,
// every status with its label and warn line, the renew-once rule, the token
// step, the client's own time-out, and the connection warm-up.

#include <gtest/gtest.h>

#include "hosted/refine_client.hpp"
#include "support.hpp"

namespace parlavo::hosted_test {
namespace {

using hosted::HostedError;
namespace refine_client = hosted::refine_client;

// Sets only the transcript and the prompt id, so the optional fields stay absent and the body is
// the shortest one a refinement sends.
refine_client::RefineRequest plain_request() {
  refine_client::RefineRequest request;
  request.transcript = "hallo welt";
  request.prompt_id = "diktat_cleanup";
  return request;
}

TEST(RefineBody, LeavesAbsentFieldsOutAndKeepsTheOrder) {
  // Absent optional fields are left out, but terms is written even when empty. Comparing the whole
  // text also fixes the order of the fields: dictation_id goes between transcript and prompt_id.
  EXPECT_EQ(refine_client::to_json(plain_request()),
            R"({"transcript":"hallo welt","prompt_id":"diktat_cleanup","terms":[]})");
  auto full = plain_request();
  full.dictation_id = "d1";
  // The second term holds a quotation mark, which must come out escaped or the body would not be
  // valid JSON.
  full.terms = {"Grafana", "a\"b"};
  full.app = "Thunderbird";
  full.style_variant = "locker";
  full.addendum = "kurz";
  EXPECT_EQ(refine_client::to_json(full),
            R"({"transcript":"hallo welt","dictation_id":"d1","prompt_id":"diktat_cleanup",)"
            R"("terms":["Grafana","a\"b"],"app":"Thunderbird","style_variant":"locker","addendum":"kurz"})");
  EXPECT_EQ(refine_client::to_json(refine_client::CommandRequest{"t", "i", {}}),
            R"({"text":"t","instruction":"i","terms":[]})");
}

TEST(RefusalLabel, NeedsTheExpectedLabelForTheStatus) {
  struct Case {
    long status;
    const char* body;
    std::optional<HostedError> kind;
  };
  // A label counts only together with its own status: not_an_edit with 422, unusable_answer with
  // 502. Swapped pairs, a label that is no string, a body that is no object and a repeated key,
  // even with the same value, all give nothing, and the caller goes by the status alone.
  const Case cases[] = {
      {422, R"({"error":"not_an_edit"})", HostedError::not_an_edit},
      {502, R"({"error":"unusable_answer"})", HostedError::unusable_answer},
      {422, R"({"error":"unusable_answer"})", std::nullopt},
      {502, R"({"error":"not_an_edit"})", std::nullopt},
      {400, R"({"error":"not_an_edit"})", std::nullopt},
      {422, R"({"error":1})", std::nullopt},
      {422, R"(["not_an_edit"])", std::nullopt},
      {422, R"({"error":"not_an_edit","error":"not_an_edit"})", std::nullopt},
      {502, "<html>Bad Gateway</html>", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(refine_client::refusal_label(c.status, c.body), c.kind) << c.body;
}

class RefineTest : public HostedFixture {};

TEST_F(RefineTest, StatusesGiveTheirLabelsAndWarnLines) {
  struct Case {
    int status;
    std::string body;
    HostedError kind;
  };
  // 422 and 502 appear with and without a usable label. Without one, 422 falls back to unreachable
  // and 502 to service_failed, so an HTML page from a gateway is not taken for the service's own
  // answer.
  const Case cases[] = {
      {302, "", HostedError::unreachable},
      {400, "", HostedError::rejected},
      {404, "", HostedError::unreachable},
      {418, "", HostedError::unreachable},
      {422, R"({"error":"not_an_edit"})", HostedError::not_an_edit},
      {422, R"({"error":"other"})", HostedError::unreachable},
      {429, "", HostedError::rate_limited},
      {502, R"({"error":"unusable_answer"})", HostedError::unusable_answer},
      {502, "<html><body>Bad Gateway</body></html>", HostedError::service_failed},
      {503, "", HostedError::service_failed},
  };
  for (const auto& c : cases) {
    LogCapture capture;
    fake_service::Action action;
    action.status = c.status;
    action.body = c.body;
    // The redirect points to a path on the same service, so a client that followed it would show
    // up in the entries checked after the loop.
    if (c.status == 302) action.headers = {{"Location", service_->base() + "/v1/refine-elsewhere"}};
    script_action("POST", "/v1/refine", action);
    auto answer = refine_client::refine(context_, plain_request());
    ASSERT_FALSE(answer) << c.status;
    EXPECT_EQ(answer.error(), c.kind) << c.status;
    EXPECT_TRUE(logged(capture, "cleanup: the service answered " + std::to_string(c.status))) << c.status;
  }
  EXPECT_TRUE(entries("/v1/refine-elsewhere").empty());
}

TEST_F(RefineTest, SuccessfulAnswersAreReadStrictly) {
  struct Case {
    std::string body;
    std::optional<HostedError> kind;
    refine_client::Answer answer;
  };
  // text is required and refined_by is not; unknown fields are ignored. A text of nothing but
  // spaces is empty, a separate label from the unreachable given to a body that cannot be read,
  // although the status is 200 in each row.
  const Case cases[] = {
      {R"({"text":"Hallo Welt.","refined_by":"m1"})", std::nullopt, {"Hallo Welt.", "m1"}},
      {R"({"text":"Hallo Welt.","extra":[1]})", std::nullopt, {"Hallo Welt.", std::nullopt}},
      {R"({"text":"   "})", HostedError::empty, {}},
      {R"({"refined_by":"m1"})", HostedError::unreachable, {}},
      {R"({"text":"a","text":"b"})", HostedError::unreachable, {}},
      {R"({"text":"a"} trailing)", HostedError::unreachable, {}},
      {"not json", HostedError::unreachable, {}},
  };
  for (const auto& c : cases) {
    fake_service::Action action;
    action.status = 200;
    action.body = c.body;
    script_action("POST", "/v1/refine", action);
    auto answer = refine_client::refine(context_, plain_request());
    // A row with a kind expects that failure, and its answer field is unused; a row without one
    // expects the answer.
    if (c.kind) {
      ASSERT_FALSE(answer) << c.body;
      EXPECT_EQ(answer.error(), *c.kind) << c.body;
    } else {
      ASSERT_TRUE(answer) << c.body;
      EXPECT_EQ(*answer, c.answer);
    }
  }
}

TEST_F(RefineTest, SendsTheBodyWithTheBearerToken) {
  LogCapture capture;
  auto answer = refine_client::command(context_, {"hallo welt", "mach es förmlich", {"Grafana"}});
  ASSERT_TRUE(answer);
  auto sent = entries("/v1/command");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, R"({"text":"hallo welt","instruction":"mach es förmlich","terms":["Grafana"]})");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  auto authorization = sent[0].header("Authorization");
  // Checked with ASSERT because the next line takes the value apart.
  ASSERT_TRUE(authorization && authorization->starts_with("Bearer "));
  // "Bearer " is seven characters long, and the rest is the token itself. It must not turn up in
  // any log message of the run.
  const std::string token = authorization->substr(7);
  for (const auto& line : capture.lines()) EXPECT_EQ(line.message.find(token), std::string::npos) << line.message;
}

TEST_F(RefineTest, RenewsOnceAndTheSecondRefusalIsFinal) {
  LogCapture capture;
  fake_service::Action refused;
  refused.status = 401;
  // Sticky, so the renewed token is refused as well. Without that the repeat would succeed and the
  // second refusal would not be tested.
  script_action("POST", "/v1/refine", refused, Mode::Sticky);
  const auto before = context_.clock->now();
  auto answer = refine_client::refine(context_, plain_request());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), HostedError::unauthorized);
  auto sent = entries("/v1/refine");
  ASSERT_EQ(sent.size(), 2u);
  // The repeat must carry another token but the same body: the renewal took place, and the request
  // itself was not altered by it.
  EXPECT_NE(sent[0].header("Authorization"), sent[1].header("Authorization"));
  EXPECT_EQ(sent[0].body, sent[1].body);
  EXPECT_TRUE(logged(capture, "cleanup: the access token was refused; renewing once"));
  // Refused exchanges count as use of the service too. warm_up_due measures from the last use, so
  // the time must be noted even when no answer comes out.
  ASSERT_TRUE(context_.service_use->last());
  EXPECT_GE(*context_.service_use->last(), before);
}

TEST_F(RefineTest, RenewalThatHelpsGivesTheAnswer) {
  ASSERT_TRUE(state_->access_token());  // issued before the rule, so refused by it
  fake_service::Action until_renewed;
  until_renewed.until_renewed = true;
  script_action("POST", "/v1/refine", until_renewed, Mode::Sticky);
  auto answer = refine_client::refine(context_, plain_request());
  ASSERT_TRUE(answer) << hosted::label(answer.error());
  // One refused request and one repeat; the caller sees only the final answer.
  EXPECT_EQ(entries("/v1/refine").size(), 2u);
}

TEST_F(RefineTest, SignedOutSendsNothing) {
  store("");
  {
    std::lock_guard lock(vault_->mutex);
    vault_->secret.reset();
  }
  auto answer = refine_client::refine(context_, plain_request());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), HostedError::not_signed_in);
  EXPECT_TRUE(entries("/v1/refine").empty());
}

TEST_F(RefineTest, StoredSessionThatCannotBeRestoredIsUnreachable) {
  // The session is stored, but no token can be obtained for it. That is unreachable and not
  // not_signed_in, and the refinement is not sent without a token.
  script("POST", "/auth/token", 503, Mode::Sticky);
  auto answer = refine_client::refine(context_, plain_request());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), HostedError::unreachable);
  EXPECT_TRUE(entries("/v1/refine").empty());
}

TEST_F(RefineTest, ClientTimeOutIsUnreachableWithTimeoutTrue) {
  LogCapture capture;
  // The limit is shortened to 300ms so that it runs out while the service holds the answer.
  context_.request_limit = std::chrono::milliseconds(300);
  fake_service::Action held;
  held.hold = "slow";
  script_action("POST", "/v1/refine", held);
  auto answer = refine_client::refine(context_, plain_request());
  // Released only after refine has returned, so the result comes from the client's limit and not
  // from a late answer.
  service_->release("slow");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), HostedError::unreachable);
  EXPECT_TRUE(logged(capture, "cleanup: the service could not be reached (timeout: true)"));
}

TEST_F(RefineTest, CancelEndsTheRequest) {
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  fake_service::Action held;
  held.hold = "slow";
  script_action("POST", "/v1/refine", held);
  // refine blocks until it has a result, so it runs on the executor while this thread sets the
  // flag.
  auto pending = executor_.submit_blocking([&] { return refine_client::refine(context_, plain_request(), cancel); });
  // Cancelling before the request has reached the service would only test a request that was never
  // sent, so the test waits until it is held.
  ASSERT_TRUE(service_->wait_for_held("slow", 1, std::chrono::seconds(10)));
  cancel->store(true);
  // The result arrives before the hold is released, so the flag must have ended the request. A
  // cancelled request has the same label as a time-out.
  auto answer = pending.get();
  service_->release("slow");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), HostedError::unreachable);
}

TEST_F(RefineTest, WarmUpGoesWithoutTokenAndTheRefinementReusesItsConnection) {
  LogCapture capture;
  fake_service::Action not_found;
  // The status of the warm-up does not matter: even after a 404 the connection is open, and the
  // refinement can use it.
  not_found.status = 404;
  script_action("GET", "/health", not_found);
  refine_client::warm_connection(context_, service_->base() + "/health");
  ASSERT_TRUE(refine_client::refine(context_, plain_request()));
  auto health = entries("/health");
  auto refine = entries("/v1/refine");
  ASSERT_EQ(health.size(), 1u);
  ASSERT_EQ(refine.size(), 1u);
  EXPECT_FALSE(health[0].header("Authorization"));
  // Equal connection values show that the refinement went over the connection which the warm-up
  // had opened.
  EXPECT_EQ(health[0].connection, refine[0].connection);
  EXPECT_TRUE(any_line_holds(capture, "cleanup connection warmed in "));
}

TEST_F(RefineTest, WarmUpIsDueOnlyFiftySecondsAfterTheLastUse) {
  auto clock = std::make_shared<ManualClock>();
  context_.clock = clock;
  // A context that has not used the service yet is due at once.
  EXPECT_TRUE(refine_client::warm_up_due(context_));
  refine_client::start_warm_up(context_);
  // start_warm_up does not hand back a result, so the test waits for the request to arrive before
  // it moves the clock.
  ASSERT_TRUE(service_->wait_for("GET", "/health", 1, std::chrono::seconds(10)));
  clock->advance(std::chrono::seconds(30));
  EXPECT_FALSE(refine_client::warm_up_due(context_));
  ASSERT_TRUE(refine_client::refine(context_, plain_request()));  // a refinement restarts the window
  // Now 79s after the warm-up but only 49s after the refinement, so no new one is due. One more
  // second makes it exactly 50s, which already counts as due.
  clock->advance(std::chrono::seconds(49));
  EXPECT_FALSE(refine_client::warm_up_due(context_));
  clock->advance(std::chrono::seconds(1));
  EXPECT_TRUE(refine_client::warm_up_due(context_));
}

}  // namespace
}  // namespace parlavo::hosted_test
