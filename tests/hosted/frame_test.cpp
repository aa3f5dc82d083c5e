// The pieces every service call shares: the strict JSON reader, the rule
// that keeps the bearer token off clear-text links to other machines, the
// header check of tokens, and the token step.

#include <gtest/gtest.h>

#include <limits>

#include "hosted/strict_json.hpp"
#include "support.hpp"

namespace parlavo::hosted_test {
namespace {

using hosted::HostedError;

TEST(StrictJson, RejectsWhatTheLibraryWouldLetThrough) {
  struct Case {
    const char* text;
    bool readable;
  };
  // A name may not repeat within one object, at any depth, but separate objects may share names.
  // Spaces around the value are fine; any other text after it, even a second object, is not.
  const Case cases[] = {
      {R"( {"a":1} )", true},
      {R"({"a":1,"a":2})", false},
      {R"({"o":{"k":1,"k":1}})", false},
      {R"([{"k":1},{"k":1}])", true},  // equal names in two objects are fine
      {R"({"a":{"k":1},"b":{"k":1}})", true},
      {R"({"a":1} x)", false},
      {R"({"a":1}{})", false},
      {"", false},
      {"{", false},
  };
  for (const auto& c : cases) EXPECT_EQ(hosted::parse_strict(c.text).has_value(), c.readable) << c.text;
}

TEST(StrictJson, TellsIntegersFromOtherNumbers) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> value;
  };
  // The spelling decides, not the value: 1500.0 and 1.5e3 are whole numbers but not written as
  // integers. The largest 64-bit value passes, and one more gives nothing instead of being
  // rounded.
  const Case cases[] = {
      {"1500", 1500},
      {"0", 0},
      {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
      {"18446744073709551616", std::nullopt},
      {"-1", std::nullopt},
      {"1500.0", std::nullopt},
      {"1500.5", std::nullopt},
      {"1.5e3", std::nullopt},
      {"\"1500\"", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = hosted::parse_strict(c.text);
    // All of these must parse, so a refusal can only come from as_unsigned.
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(hosted::as_unsigned(*parsed), c.value) << c.text;
  }
}

TEST(StrictJson, RefusesAnswersOverSixteenMebibytes) {
  // Valid JSON apart from its size: the two quotes bring it to two bytes over the limit.
  std::string big = "\"" + std::string(hosted::kMaxJsonAnswerBytes, 'a') + "\"";
  EXPECT_FALSE(hosted::parse_strict(big));
}

TEST(ClearText, OnlyLoopbackHostsGetTheTokenWithoutTls) {
  struct Case {
    const char* base;
    bool allowed;
  };
  const Case cases[] = {
      {"https://api.example.org", true},
      {"http://127.0.0.1:8080", true},
      {"http://127.0.0.1", true},
      {"http://localhost:99", false},
      {"http://[::1]:99", true},
      {"ws://127.0.0.1:5", true},
      {"http://api.example.org", false},
      {"http://127.0.0.1.example.org", false},
      {"http://127.0.0.1@example.org", false},
      {"HTTPS://api.example.org", false},
      {"ftp://127.0.0.1", false},
      {"api.example.org", false},
  };
  for (const auto& c : cases) EXPECT_EQ(hosted::clear_text_allowed(c.base), c.allowed) << c.base;
}

TEST(HeaderValue, RefusesControlCharactersButTab) {
  EXPECT_TRUE(hosted::header_value_ok("abc.DEF-123"));
  EXPECT_TRUE(hosted::header_value_ok("a\tb"));
  // The last text is built with its length, 3; otherwise it would end at the zero byte and be just
  // "a". \x7f is the delete character, which lies above the other control characters.
  for (std::string bad : {std::string("a\r\nX: y"), std::string("a\nb"), std::string("a\x7f"), std::string("a\0b", 3)})
    EXPECT_FALSE(hosted::header_value_ok(bad));
}

class FrameTest : public HostedFixture {};

TEST_F(FrameTest, TokenWithControlCharacterNeverLeaves) {
  auto client = hosted::service_http_client(*state_);
  ASSERT_TRUE(client);
  http::Request request{"GET", service_->base() + "/health", {}, {}, {}, {}, {}, {}, {}};
  // A carriage return and line feed would end the header and begin a second one, so the token step
  // has to refuse before sending.
  auto answer = hosted::send_with_token(**client, request, "tok\r\nX-Evil: 1");
  EXPECT_FALSE(answer);
  // The refusal alone is not enough: the service must not have seen a request at all.
  EXPECT_TRUE(entries("/health").empty());
}

TEST_F(FrameTest, AddressIsTheBaseAndThePath) {
  // The two parts are joined with nothing between them, so the path brings its own leading slash.
  EXPECT_EQ(*hosted::service_address(*state_, "/v1/refine"), service_->base() + "/v1/refine");
}

}  // namespace
}  // namespace parlavo::hosted_test
