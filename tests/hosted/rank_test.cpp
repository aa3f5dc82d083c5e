// The monthly rank against the fake service: reading the answer, the four
// failure labels, the renewal, and the counted switch.

#include <gtest/gtest.h>

#include "hosted/rank.hpp"
#include "support.hpp"

namespace parlavo::hosted_test {
namespace {

namespace rank = hosted::rank;
using hosted::HostedError;

TEST(RankWire, KeepsOnlyKnownTiersOfCountedAccounts) {
  struct Case {
    const char* body;
    std::optional<rank::RankStatus> status;
  };
  // counted and month must be present, and counted must be a real boolean, or the whole answer is
  // unreadable. The tier is forgiving: null, missing, unknown, of another type or in other letter
  // case, it reads as no tier. An account that is not counted loses its tier even when the service
  // sends a known one.
  const Case cases[] = {
      {R"({"counted":true,"tier":"top_10","month":"2025-03"})", rank::RankStatus{true, "top_10", "2025-03"}},
      {R"({"counted":false,"tier":"top_10","month":"2025-03"})", rank::RankStatus{false, std::nullopt, "2025-03"}},
      {R"({"counted":true,"tier":null,"month":"2025-03"})", rank::RankStatus{true, std::nullopt, "2025-03"}},
      {R"({"counted":true,"month":"2025-03"})", rank::RankStatus{true, std::nullopt, "2025-03"}},
      {R"({"counted":true,"tier":10,"month":"x"})", rank::RankStatus{true, std::nullopt, "x"}},
      {R"({"counted":true,"tier":"TOP_10","month":"x"})", rank::RankStatus{true, std::nullopt, "x"}},
      {R"({"counted":true,"tier":{"a":1},"month":"x"})", rank::RankStatus{true, std::nullopt, "x"}},
      {R"({"counted":true,"tier":"top_1"})", std::nullopt},
      {R"({"tier":"top_1","month":"x"})", std::nullopt},
      {R"({"counted":"true","month":"x"})", std::nullopt},
      {R"({"counted":true,"month":"x"} x)", std::nullopt},
      {R"({"counted":true,"counted":false,"month":"x"})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(rank::parse_wire(c.body), c.status) << c.body;
  // The tier is written as null instead of being left out; parse_wire reads both forms alike.
  EXPECT_EQ(rank::to_json({false, std::nullopt, "2025-03"}).dump(), R"({"counted":false,"tier":null,"month":"2025-03"})");
}

class RankTest : public HostedFixture {};

TEST_F(RankTest, StatusesGiveTheFourLabels) {
  struct Case {
    int status;
    std::string body;
    HostedError kind;
    std::string line;
  };
  // Only 404 means that the rank is not offered. 429 has no label of its own here and is
  // unreachable like 500, and so is a 200 whose body lacks the month.
  const Case cases[] = {
      {404, "", HostedError::unsupported, "rank: the service does not offer the rank"},
      {500, "", HostedError::unreachable, "rank: the service answered 500"},
      {429, "", HostedError::unreachable, "rank: the service answered 429"},
      {200, R"({"counted":true})", HostedError::unreachable, "rank: the service answered something unreadable"},
  };
  for (const auto& c : cases) {
    LogCapture capture;
    fake_service::Action action;
    action.status = c.status;
    action.body = c.body;
    script_action("GET", "/v1/rank", action);
    // Without a value, status asks with GET; with true or false it posts the choice, as
    // SetCountedPostsTheChoice shows.
    auto answer = rank::status(*state_, std::nullopt);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.kind);
    EXPECT_TRUE(logged(capture, c.line)) << c.line;
  }
}

TEST_F(RankTest, SetCountedPostsTheChoice) {
  fake_service::Action action;
  action.status = 200;
  // The scripted answer contradicts itself with a tier for an uncounted account, so the test also
  // shows that the reply to a POST passes through the same tier rule as the reply to a GET.
  action.body = R"({"counted":false,"tier":"top_10","month":"2025-03"})";
  script_action("POST", "/v1/rank", action);
  auto answer = rank::status(*state_, false);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, (rank::RankStatus{false, std::nullopt, "2025-03"}));
  auto sent = entries("/v1/rank");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].body, R"({"counted":false})");
}

TEST_F(RankTest, RenewsOnceAndNeverTwice) {
  // The token has to be issued before the rule is set: the rule refuses it and accepts only a
  // renewed one.
  ASSERT_TRUE(state_->access_token());
  fake_service::Action until_renewed;
  until_renewed.until_renewed = true;
  script_action("GET", "/v1/rank", until_renewed);
  EXPECT_TRUE(rank::status(*state_, std::nullopt));
  fake_service::Action refused;
  refused.status = 401;
  script_action("GET", "/v1/rank", refused, Mode::Sticky);
  // Taken after the first part, whose requests are in the log as well. The two added ones are the
  // refused request and its single repeat with a renewed token.
  const auto before = entries("/v1/rank").size();
  auto answer = rank::status(*state_, std::nullopt);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), HostedError::unauthorized);
  EXPECT_EQ(entries("/v1/rank").size(), before + 2);
}

TEST_F(RankTest, WithoutSessionNothingIsSent) {
  // Here a session is stored but no token can be had for it, which is unreachable. Further down
  // the secret itself is gone, which is not_signed_in; a caller can tell the two apart.
  script("POST", "/auth/token", 503, Mode::Sticky);
  auto answer = rank::status(*state_, std::nullopt);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), HostedError::unreachable);
  {
    std::lock_guard lock(vault_->mutex);
    vault_->secret.reset();
  }
  // A new state is built after the secret is removed, so it starts without a session.
  auto signed_out = make_state(service_->base());
  auto none = rank::status(*signed_out, std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), HostedError::not_signed_in);
  EXPECT_TRUE(entries("/v1/rank").empty());
}

}  // namespace
}  // namespace parlavo::hosted_test
