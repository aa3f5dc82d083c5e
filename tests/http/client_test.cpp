/*
 * Checks the address rule and the status text as plain functions, then sends real requests to a
 * fake service started for each test. A test loads fixed answers by path and compares the reply
 * with the service's journal. Client::send returns the reply as one value, while fetch passes head
 * and body to a handler and applies the address rule first. Both take a shared flag that cancels
 * them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "fake_service.hpp"
#include "http/address.hpp"
#include "http/client.hpp"
#include "http/fetch.hpp"
#include "tests/support/temp_dir.hpp"

namespace parlavo::http {
namespace {

TEST(AddressRule, PlainHttpOnlyGoesToThisMachineAndOnlyWhenAllowed) {
  struct Case {
    const char* url;
    bool allow_loopback_http;
    bool allowed;
  };
  const Case cases[] = {
      {"https://api.example", false, true},
      {"https://service.example/releases/models/x", false, true},
      {"http://127.0.0.1:8080", false, false},
      {"http://127.0.0.1:8080", true, true},
      {"http://127.0.0.10:8080", true, true},
      {"http://127.0.0.1:8080/models/x", true, true},
      {"http://[::1]:8080/models/x", true, true},
      {"http://localhost:8080", true, false},
      {"http://0.0.0.0:8080", true, false},
      {"http://192.0.2.1/models/x", true, false},
      {"ftp://127.0.0.1/models/x", true, false},
      {"not an address", true, false},
  };
  for (const auto& c : cases) EXPECT_EQ(address_allowed(c.url, c.allow_loopback_http), c.allowed) << c.url;
}

TEST(StatusText, NamesTheReasonPhraseWhereThereIsOne) {
  EXPECT_EQ(status_text(416), "416 Range Not Satisfiable");
  EXPECT_EQ(status_text(299), "299");
}

// Keeps what a fetch delivers. Returning true lets the transfer go on, and the body is appended
// because it may come in several pieces.
class Collect final : public ResponseHandler {
 public:
  bool on_head(const ResponseHead& head) override {
    status = head.status;
    return true;
  }
  bool on_body(std::span<const char> piece) override {
    body.append(piece.data(), piece.size());
    return true;
  }
  long status = 0;
  std::string body;
};

class HttpClient : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_service::Config config;
    config.data_dir = temp_.path() / "service";
    config.stand_in_models = false;
    auto server = fake_service::FakeService::start(config);
    // A fatal failure in SetUp keeps the test body from running, so the tests can use service_
    // without a null check.
    ASSERT_TRUE(server) << server.error().message;
    service_ = std::move(*server);
  }

  void answer(const std::string& path, int status, std::vector<fake_service::Header> headers = {}) {
    fake_service::Rule rule;
    rule.path = path;
    rule.mode = fake_service::Rule::Mode::Sticky;
    rule.action.status = status;
    rule.action.headers = std::move(headers);
    // The body names its path, so a test can tell which address really answered.
    rule.action.body = "answer of " + path;
    service_->load(rule);
  }

  // Declared before service_ and therefore destroyed after it, so the directory outlives the
  // service that keeps its data there.
  testing::TempDir temp_;
  std::unique_ptr<fake_service::FakeService> service_;
};

TEST_F(HttpClient, ARequestCarriesItsMethodTokenTypeAndBody) {
  Client client(Limits{});
  Request request;
  request.method = "PUT";
  request.url = service_->base() + "/probe";
  request.headers = {"X-Probe: 1"};
  request.bearer = "tok";
  request.json_body = R"({"a":1})";
  answer("/probe", 201);
  const auto sent = client.send(request);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->status, 201);
  EXPECT_EQ(sent->body, "answer of /probe");
  const auto journal = service_->journal();
  ASSERT_EQ(journal.size(), 1U);
  EXPECT_EQ(journal[0].method, "PUT");
  EXPECT_EQ(journal[0].body, R"({"a":1})");
  const auto header = [&](std::string_view name) {
    for (const auto& h : journal[0].headers)
      if (h.name == name) return h.value;
    // The marker stands for a missing header, which an empty value could not be told from.
    return std::string("(none)");
  };
  EXPECT_EQ(header("X-Probe"), "1");
  EXPECT_EQ(header("Authorization"), "Bearer tok");
  EXPECT_EQ(header("Content-Type"), "application/json");
  EXPECT_EQ(header("Expect"), "(none)");
}

TEST_F(HttpClient, ASetCancelFlagSendsNothing) {
  auto cancel = std::make_shared<std::atomic<bool>>(true);
  Client client(Limits{});
  // The flag is the last field of the aggregate, so the empty braces before it must match the
  // order and number of the fields.
  Request request{"GET", service_->base() + "/health", {}, {}, {}, {}, {}, {}, cancel};
  const auto sent = client.send(request);
  ASSERT_FALSE(sent);
  EXPECT_TRUE(sent.error().cancelled);
  FetchOptions options;
  options.allow_loopback_http = true;
  options.cancel = cancel;
  Collect collect;
  EXPECT_EQ(fetch(service_->base() + "/health", options, collect), FetchEnd::Cancelled);
  // One check covers both calls, as either would have left an entry.
  EXPECT_TRUE(service_->journal().empty());
}

// The service's calls take a redirect as their answer; a fetch follows it
// only when it may, and then through the address rule.
TEST_F(HttpClient, ARedirectIsTheAnswerUnlessTheFetchFollowsIt) {
  answer("/moved", 302, {{"Location", "/target"}});
  answer("/target", 200);
  Client client(Limits{});
  const auto sent = client.send(Request{"GET", service_->base() + "/moved", {}, {}, {}, {}, {}, {}, {}});
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->status, 302);

  FetchOptions options;
  options.allow_loopback_http = true;
  Collect unfollowed;
  // Without leave to follow, a redirect is a completed fetch, and the handler sees the 302 itself.
  EXPECT_EQ(fetch(service_->base() + "/moved", options, unfollowed), FetchEnd::Completed);
  EXPECT_EQ(unfollowed.status, 302);

  options.max_redirects = 1;
  Collect followed;
  EXPECT_EQ(fetch(service_->base() + "/moved", options, followed), FetchEnd::Completed);
  EXPECT_EQ(followed.status, 200);
  // The handler's body holds the target's answer alone, without that of the redirect.
  EXPECT_EQ(followed.body, "answer of /target");

  // Redirects are still permitted, but the error names /moved, so the first address is already
  // refused before any redirect is seen.
  options.allow_loopback_http = false;
  const auto refused = fetch(service_->base() + "/moved", options, followed);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "refusing to fetch " + service_->base() + "/moved: only https addresses are allowed");
}

}  // namespace
}  // namespace parlavo::http
