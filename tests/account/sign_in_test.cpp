// The browser sign-in against the fake account site: the page address, the
// one-shot loopback listener and its answers, the code exchange, cancel.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <future>
#include <sstream>
#include <regex>
#include <thread>

#include "managers/account/account_commands.hpp"
#include "managers/account/browser_sign_in.hpp"
#include "support.hpp"
#include "tests/support/log_capture.hpp"

namespace parlavo::account_test {
namespace {

using account::AccountError;

// A browser that follows the site's redirects, as a real one would.
void browse(const std::string& url) {
  CURL* h = curl_easy_init();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, +[](char*, std::size_t s, std::size_t n, void*) { return s * n; });
  curl_easy_perform(h);
  curl_easy_cleanup(h);
}

// Sends raw bytes to the callback port and reads the whole answer; -1 when
// the port refuses the connection.
long raw_request(int port, const std::string& bytes, std::string* answer = nullptr) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  if (!bytes.empty()) ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  std::string got;
  char buffer[1024];
  ssize_t n = 0;
  while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) got.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  if (answer) *answer = got;
  return static_cast<long>(got.size());
}

// Sends the request line, waits until the answer has come, then sends the
// rest of the head, as a browser whose head spans two segments may: the
// answer must still arrive whole rather than be lost to a reset connection.
long split_request(int port, const std::string& line, const std::string& rest) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
  pollfd ready{fd, POLLIN, 0};
  ::poll(&ready, 1, 10'000);
  ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  std::string got;
  char buffer[1024];
  ssize_t n = 0;
  while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) got.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return n < 0 ? -static_cast<long>(errno) : static_cast<long>(got.size());
}

// Everything the peer sends until it closes.
std::string read_to_end(int fd) {
  std::string got;
  char buffer[256];
  ssize_t n = 0;
  pollfd ready{fd, POLLIN, 0};
  while (::poll(&ready, 1, 30'000) == 1 && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

int connect_to(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return fd;
}

// A client that sends `line` a byte every `pause` until it is answered or
// cut off; how many bytes it sent and what it got back.
struct SlowClient {
  std::size_t sent = 0;
  std::string answer;
};
SlowClient send_slowly(int fd, const std::string& line, std::chrono::milliseconds pause) {
  SlowClient client;
  pollfd answered{fd, POLLIN, 0};
  for (char byte : line) {
    if (::send(fd, &byte, 1, MSG_NOSIGNAL) != 1) break;
    ++client.sent;
    if (::poll(&answered, 1, static_cast<int>(pause.count())) != 0) break;
  }
  client.answer = read_to_end(fd);
  ::close(fd);
  return client;
}

struct Page {
  std::string url;
  int port = 0;
  std::string state;
};

class SignIn : public AccountFixture {
 protected:
  // Starts a sign-in on a task; the page it opens is handed to `opened`.
  std::future<std::expected<account::AccountStatus, AccountError>> start(bool register_account,
                                                                         account::SignInLimits limits = {}) {
    return std::async(std::launch::async, [this, register_account, limits] {
      return account::browser_sign_in(
          *state_, register_account,
          [this](const std::string& url) {
            Page page;
            page.url = url;
            std::smatch m;
            std::regex_search(url, m, std::regex("127\\.0\\.0\\.1%3A([0-9]+)%2Fcallback&state=([^&]+)"));
            page.port = std::stoi(m[1].str());
            page.state = m[2].str();
            pages_.set_value(page);
            return Status{};
          },
          limits);
    });
  }
  Page page() { return page_future_.get(); }

  std::promise<Page> pages_;
  std::shared_future<Page> page_future_ = pages_.get_future().share();
};

TEST_F(SignIn, RegistersThroughTheBrowserAndEstablishesTheSession) {
  parlavo::testing::LogCapture logs;
  auto done = start(true);
  Page opened = page();
  std::jthread browser([&] { browse(opened.url); });
  auto status = done.get();
  ASSERT_TRUE(status) << account::label(status.error());
  EXPECT_TRUE(status->signed_in);
  EXPECT_TRUE(status->email.has_value());
  EXPECT_EQ(opened.state.size(), 43U);
  EXPECT_TRUE(std::regex_match(opened.state, std::regex("[A-Za-z0-9_-]{43}")));
  EXPECT_EQ(opened.url, service_->base() + "/login?redirect_uri=http%3A%2F%2F127.0.0.1%3A" +
                            std::to_string(opened.port) + "%2Fcallback&state=" + opened.state + "&panel=register");
  EXPECT_EQ(requests("POST", "/auth/handover"), 1U);
  auto token = state_->access_token();
  ASSERT_TRUE(token);
  for (const auto& entry : service_->journal()) {
    if (entry.path == "/auth/account") {
      EXPECT_EQ(entry.header("Authorization"), "Bearer " + *token);
    }
  }
  EXPECT_TRUE(stored());
  EXPECT_EQ(state_->gate(), account::DictationGate::allowed);
  for (const auto& line : logs.lines()) {
    for (const auto& secret : {*token, *stored(), opened.state}) {
      EXPECT_EQ(line.message.find(secret), std::string::npos) << line.message;
    }
  }
  // One-shot: the port is gone once the code was accepted.
  EXPECT_EQ(raw_request(opened.port, "GET /callback HTTP/1.1\r\n\r\n"), -1);
}

// The local addresses listening on `port`, from the kernel's socket table.
std::vector<std::string> listening_addresses(int port) {
  std::vector<std::string> found;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, st;
      fields >> slot >> local >> remote >> st;
      auto colon = local.rfind(':');
      if (st == "0A" && std::stoi(local.substr(colon + 1), nullptr, 16) == port) found.push_back(local.substr(0, colon));
    }
  }
  return found;
}

TEST_F(SignIn, TheCallbackPortAnswersStrangersAndKeepsWaiting) {
  auto done = start(false, {std::chrono::milliseconds(200), std::chrono::minutes(30)});
  Page opened = page();
  EXPECT_EQ(listening_addresses(opened.port), std::vector<std::string>{"0100007F"});  // 127.0.0.1 only
  EXPECT_EQ(opened.url.find("panel"), std::string::npos);
  const std::string& s = opened.state;
  std::string other = s;
  other.back() = other.back() == 'A' ? 'B' : 'A';
  struct Case {
    std::string request;
    long length;
  };
  const Case cases[] = {
      {"GET /callback?state=nope HTTP/1.1\r\n\r\n", 66},
      {"POST /callback?state=" + s + "&code=c HTTP/1.1\r\n\r\n", 64},
      {"GET /favicon.ico HTTP/1.1\r\n\r\n", 64},
      {"GET //callback?state=" + s + "&code=c HTTP/1.1\r\n\r\n", 64},
      {"GET /callback/?state=" + s + "&code=c HTTP/1.1\r\n\r\n", 64},
      {"GET /Callback?state=" + s + "&code=c HTTP/1.1\r\n\r\n", 64},
      {"GET /callback?state=" + other + "&code=c HTTP/1.1\r\n\r\n", 66},
      {"GET /callback?state=" + s.substr(0, 42) + "&code=c HTTP/1.1\r\n\r\n", 66},
      {"GET /callback?state=" + s + " HTTP/1.1\r\n\r\n", 66},  // no code
      {std::string(9000, 'x'), 66},
      {"GET /callback?state=\xff HTTP/1.1\r\n\r\n", 66},
      {"", 66},  // nothing sent: the read limit answers
  };
  for (const auto& c : cases) {
    EXPECT_EQ(raw_request(opened.port, c.request), c.length) << c.request.substr(0, 60);
  }
  EXPECT_EQ(split_request(opened.port, "POST /callback HTTP/1.1\r\n", "Content-Length: 0\r\n\r\n"), 64);
  EXPECT_EQ(split_request(opened.port, "GET /callback?state=nope HTTP/1.1\r\n", "Host: 127.0.0.1\r\n\r\n"), 66);
  std::string answer;
  raw_request(opened.port, "get /x/../callback?state=" + s + "&state=nope&code= HTTP/1.1\n", &answer);
  EXPECT_EQ(answer, account::answer_302(service_->base() + "/login/done"));
  auto status = done.get();
  // The empty code went to the service, which refused it.
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), AccountError::refused);
  EXPECT_EQ(requests("POST", "/auth/handover"), 1U);
  EXPECT_EQ(service_->journal().back().body, R"({"code":""})");
}

TEST_F(SignIn, SilentAndSlowClientsDoNotHoldUpTheBrowsersReturn) {
  auto done = start(false);  // the usual limit of 10 s for each request
  Page opened = page();
  std::vector<int> silent;
  for (int i = 0; i < 4; ++i) silent.push_back(connect_to(opened.port));
  auto slow = std::async(std::launch::async, [fd = connect_to(opened.port)] {
    return send_slowly(fd, "GET /callback?state=nope&code=c HTTP/1.1\r\n", std::chrono::milliseconds(500));
  });

  browse(opened.url);
  auto status = done.get();
  ASSERT_TRUE(status) << account::label(status.error());
  EXPECT_TRUE(status->signed_in);
  // The return was taken while the others were within their limit: they
  // are dropped unanswered when the port closes with the sign-in.
  EXPECT_EQ(slow.get().answer, "");
  for (int fd : silent) {
    EXPECT_EQ(read_to_end(fd), "");
    ::close(fd);
  }
}

TEST_F(SignIn, TheLimitHoldsForTheWholeRequestLine) {
  auto done = start(false, {std::chrono::milliseconds(1000), std::chrono::minutes(30)});
  Page opened = page();
  // Each byte comes well within the limit; the whole line would take 5 s.
  const std::string line = "GET /" + std::string(100, 'x') + " HTTP/1.1\r\n";
  SlowClient slow = send_slowly(connect_to(opened.port), line, std::chrono::milliseconds(50));
  EXPECT_EQ(slow.answer, account::kAnswer400);
  EXPECT_LT(slow.sent, line.size());
  state_->sign_in_cancel().notify_all();
  EXPECT_EQ(done.get().error(), AccountError::cancelled);
}

TEST_F(SignIn, TheOauthReturnExchangesAnAppCode) {
  auto done = start(false);
  Page opened = page();
  script("POST", "/auth/oauth/exchange", 200, fake_service::Rule::Mode::Once,
         R"({"access_token":"a","refresh_token":"r"})");
  EXPECT_EQ(raw_request(opened.port, "GET /oauth-done?code=k&state=" + opened.state + " HTTP/1.1\r\n\r\n") > 0,
            true);
  auto status = done.get();
  ASSERT_TRUE(status);
  EXPECT_EQ(requests("POST", "/auth/oauth/exchange"), 1U);
  EXPECT_EQ(service_->journal()[0].body, R"({"app_code":"k"})");
}

TEST_F(SignIn, AnErrorFromTheSiteRefuses) {
  auto done = start(false);
  Page opened = page();
  EXPECT_EQ(raw_request(opened.port, "GET /callback?error=x&code=c&state=" + opened.state + " HTTP/1.1\r\n\r\n"), 66);
  EXPECT_EQ(done.get().error(), AccountError::refused);
  EXPECT_TRUE(service_->journal().empty());
}

TEST_F(SignIn, CancelEndsTheWaitAndClosesThePort) {
  state_->sign_in_cancel().notify_all();  // no sign-in yet: nothing to stop
  auto done = start(false);
  Page opened = page();
  state_->sign_in_cancel().notify_all();
  EXPECT_EQ(done.get().error(), AccountError::cancelled);
  EXPECT_EQ(raw_request(opened.port, "GET / HTTP/1.1\r\n\r\n"), -1);
}

TEST_F(SignIn, ACancelWhileTheBrowserOpensIsNotMissed) {
  auto answer = account::browser_sign_in(*state_, false, [this](const std::string&) {
    account::account_cancel_sign_in(*state_);
    return Status{};
  });
  EXPECT_EQ(answer.error(), AccountError::cancelled);
}

TEST_F(SignIn, NobodyComingBackTimesOut) {
  parlavo::testing::LogCapture logs;
  auto done = start(false, {std::chrono::milliseconds(100), std::chrono::milliseconds(300)});
  page();
  EXPECT_EQ(done.get().error(), AccountError::timed_out);
  bool logged = false;
  for (const auto& line : logs.lines()) logged |= line.message == "account: nobody came back from the browser in time";
  EXPECT_TRUE(logged);
}

}  // namespace
}  // namespace parlavo::account_test
