// Support messages against the fake service: the wire form, the answers and
// their labels, the renew-once rule, and the body check before any request.

#include <gtest/gtest.h>

#include <string>

#include "diagnostics/support/log_tail.hpp"
#include "diagnostics/support/send.hpp"
#include "tests/diagnostics/service_fixture.hpp"

namespace parlavo::diagnostics_test {
namespace {

using namespace diagnostics::support;

SupportMessage message_with(std::string body) {
  SupportMessage m;
  m.kind = MessageKind::feedback;
  m.body = std::move(body);
  m.app_version = "1.0.5";
  m.os = "Linux 6.1.0";
  m.locale = "de";
  return m;
}

class SupportSendTest : public ServiceFixture {};

TEST_F(SupportSendTest, WireFormLeavesAbsentMembersOut) {
  sign_in();
  ASSERT_TRUE(send(*state_, message_with("hi")));
  const auto sent = posts("/v1/messages");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, R"({"kind":"feedback","body":"hi","app_version":"1.0.5","os":"Linux 6.1.0","locale":"de"})");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  EXPECT_TRUE(sent[0].header("Authorization")->starts_with("Bearer "));
}

TEST_F(SupportSendTest, AnswersMapToLabels) {
  sign_in();
  const struct {
    int status;
    std::string body;
    std::string label;
  } cases[] = {
      {400, R"({"error":"too_many","detail":1})", "rate_limited"},
      {400, R"({"error":"bad_kind"})", "rejected"},
      {400, "", "rejected"},
      {400, "<html><body>Bad Request</body></html>", "rejected"},
      {404, "", "unsupported"},
      {429, "", "rate_limited"},
      {302, "", "unreachable"},
      {403, "", "unreachable"},
      {418, "", "unreachable"},
      {503, "", "service_failed"},
  };
  for (const auto& c : cases) {
    answer("/v1/messages", c.status, c.body, fake_service::Rule::Mode::Once);
    EXPECT_EQ(send(*state_, message_with("hi")), std::unexpected(c.label)) << c.status << " " << c.body;
  }
  EXPECT_EQ(posts("/v1/messages").size(), std::size(cases));
}

TEST_F(SupportSendTest, RefusedTwiceIsUnauthorizedAfterOneRenewal) {
  sign_in();
  ASSERT_TRUE(state_->access_token());
  const auto renewals_before = requests("POST", "/auth/token");
  answer("/v1/messages", 401);
  EXPECT_EQ(send(*state_, message_with("hi")), std::unexpected(std::string("unauthorized")));
  EXPECT_EQ(posts("/v1/messages").size(), 2u);
  EXPECT_EQ(requests("POST", "/auth/token") - renewals_before, 1u);
}

TEST_F(SupportSendTest, RefusedThenRenewedIsSent) {
  sign_in();
  answer("/v1/messages", 401, {}, fake_service::Rule::Mode::Once);
  EXPECT_TRUE(send(*state_, message_with("hi")));
  EXPECT_EQ(posts("/v1/messages").size(), 2u);
}

TEST_F(SupportSendTest, BodyCheckAndSessionComeBeforeAnyRequest) {
  sign_in();
  EXPECT_EQ(send(*state_, message_with("")), std::unexpected(std::string("rejected")));
  EXPECT_EQ(send(*state_, message_with(std::string(4001, 'a'))), std::unexpected(std::string("rejected")));
  std::string wide;
  for (int i = 0; i < 4000; ++i) wide += "€";
  EXPECT_TRUE(send(*state_, message_with(wide)));
  EXPECT_EQ(posts("/v1/messages").size(), 1u);
}

TEST_F(SupportSendTest, SignedOutOrStoredSessionWithoutToken) {
  EXPECT_EQ(send(*state_, message_with("hi")), std::unexpected(std::string("not_signed_in")));
  // A stored refresh token the service will not trade.
  store("stale-token");
  answer("/auth/token", 503);
  EXPECT_EQ(send(*state_, message_with("hi")), std::unexpected(std::string("unreachable")));
  EXPECT_TRUE(posts("/v1/messages").empty());
}

TEST(LogTail, ShapesTheTail) {
  const std::string line500 = std::string(499, 'a') + "\n";
  // 12,500 characters whose 500th is a line feed: the last 12,000 kept.
  const auto cut = shape_log_tail(line500 + std::string(12000, 'b'), false);
  EXPECT_EQ(cut, std::string(12000, 'b'));
  // One long line without a line feed: its last 12,000 characters.
  EXPECT_EQ(shape_log_tail(std::string(8000, 'a') + std::string(12000, 'c'), false), std::string(12000, 'c'));
  // A cut inside a line starts at the next line.
  EXPECT_EQ(shape_log_tail(std::string(600, 'a') + "\n" + std::string(11999, 'd'), false), std::string(11999, 'd'));
  // Read from inside the file: the partial first line goes; without a line feed nothing is left.
  EXPECT_EQ(shape_log_tail("partial\nwhole\n", true), "whole\n");
  EXPECT_EQ(shape_log_tail("no line feed", true), "");
  // Scrubbed like a crash report.
  EXPECT_EQ(shape_log_tail("open /home/anna/x via OpenAI\n", false), "open /home/…/x via […]\n");
}

class LogTailFile : public ServiceFixture {};

TEST_F(LogTailFile, ReadsTheLast64KiB) {
  write_log("first line\nsecond\n");
  EXPECT_EQ(read_log_tail(log_dir()), "first line\nsecond\n");
  // 65,536 bytes are read from the start: nothing is dropped before the cut.
  write_log("\n" + std::string(65535, 'q'));
  EXPECT_EQ(read_log_tail(log_dir()), std::string(12000, 'q'));
  // 65,537 bytes: the read starts inside, so its partial first line goes,
  // and with no line feed after the read position nothing is left.
  write_log("\n" + std::string(65536, 'q'));
  EXPECT_EQ(read_log_tail(log_dir()), std::nullopt);
  // Ill-formed bytes read as U+FFFD.
  write_log("a\xff\xfe b\n");
  EXPECT_EQ(read_log_tail(log_dir()), "a\xEF\xBF\xBD\xEF\xBF\xBD b\n");
}

TEST_F(LogTailFile, NoLineFeedInTheLast64KiBGivesNone) {
  write_log("early\n" + std::string(70000, 'q'));
  EXPECT_EQ(read_log_tail(log_dir()), std::nullopt);
  EXPECT_EQ(read_log_tail(fail("unknown")), std::nullopt);
}

}  // namespace
}  // namespace parlavo::diagnostics_test
