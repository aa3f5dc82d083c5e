/*
 * Starts a service in a temporary directory for each test and gives the test two ways to reach it:
 * call() runs a single HTTP request through fetch(), and StreamClient speaks to the WebSocket
 * route. Failed transfers and refused requests come back as values, so that a test can assert on
 * them. Answers are scripted by loading what rule() and status() build before the request is sent,
 * and entries_for() then shows what the service recorded. Tokens form a chain: access_token()
 * spends the current refresh token and keeps its replacement for the next call.
 */
#pragma once
// A fake service per test, and the plain clients that talk to it: libcurl
// for HTTP and Beast for the recognition stream.

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "fake_service.hpp"
#include "runtime/json.hpp"
#include "tests/settings/test_support.hpp"

namespace parlavo::fake_service::testing {

using namespace std::chrono_literals;
using nlohmann::json;

// `code` tells how the transfer went and `status` what the service said. They are independent:
// after a cut body the status can be 200 while the code is an error, and with no answer at all the
// status stays 0.
struct Reply {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::string head;  // the raw head lines of the last answer
  double seconds = 0;
};

// The constructor lets a test write call({"GET", "/health"}). The path is put into the URL as it
// stands, so a query must already be percent-encoded.
struct Call {
  Call(std::string method_, std::string path_, std::string body_ = {})
      : method(std::move(method_)), path(std::move(path_)), body(std::move(body_)) {}

  std::string method;
  std::string path;
  std::string body;
  std::vector<std::string> headers;
  long timeout_ms = 10000;
  std::optional<std::string> token;  // sent as "Authorization: Bearer …"
};

// Serves for body and head alike. libcurl aborts the transfer if the returned number differs from
// the number of bytes it passed in.
inline std::size_t append_to(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// One request with a fresh libcurl handle: redirects are not followed.
inline Reply fetch(const std::string& base, const Call& call) {
  Reply reply;
  CURL* curl = curl_easy_init();
  const std::string url = base + call.path;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, call.method.c_str());
  // A POST without a body goes this way too, so that it is sent with a length of zero.
  // CUSTOMREQUEST alone changes the method's name but not how libcurl treats the request.
  if (call.method == "POST" || !call.body.empty()) {
    // libcurl keeps this pointer and makes no copy, so the body must outlive the transfer. The
    // explicit size below lets it contain zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, call.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(call.body.size()));
  }
  curl_slist* headers = nullptr;
  for (const auto& header : call.headers) headers = curl_slist_append(headers, header.c_str());
  if (call.token) headers = curl_slist_append(headers, ("Authorization: Bearer " + *call.token).c_str());
  // An empty value removes the header. libcurl could otherwise announce a large body with "Expect:
  // 100-continue" and put an interim answer into `head`.
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, call.timeout_ms);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_to);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, append_to);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.head);
  reply.code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_easy_getinfo(curl, CURLINFO_TOTAL_TIME, &reply.seconds);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return reply;
}

// Does not throw on text that is not JSON but gives a discarded value, so a comparison fails in
// the test that made it.
inline json body_json(const Reply& reply) { return json::parse(reply.body, nullptr, false); }

inline Rule rule(std::string method, std::string path, Action action, Rule::Mode mode = Rule::Mode::Once,
                 std::uint64_t nth = 1) {
  return Rule{std::move(method), std::move(path), mode, nth, std::move(action)};
}

inline Action status(int code, std::string body = {}) {
  Action action;
  action.status = code;
  action.body = std::move(body);
  return action;
}

// The recognition stream as a client: connect, then messages both ways.
class StreamClient {
 public:
  explicit StreamClient(std::uint16_t port) : socket_(io_), ws_(socket_) {
    boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"), port);
    socket_.connect(endpoint);
  }

  // The handshake's answer status (101 when accepted).
  unsigned handshake(const std::optional<std::string>& token) {
    // The token is captured by value because the stream keeps the decorator and runs it later,
    // when it builds the upgrade request.
    ws_.set_option(boost::beast::websocket::stream_base::decorator([token](boost::beast::websocket::request_type& r) {
      if (token) r.set(boost::beast::http::field::authorization, "Bearer " + *token);
    }));
    boost::beast::websocket::response_type response;
    boost::system::error_code error;
    // With an error argument a refused upgrade does not throw, and the response still carries the
    // status the service gave.
    ws_.handshake(response, "127.0.0.1", "/v1/transcribe-stream", error);
    return response.result_int();
  }

  void send_text(const std::string& text) {
    // The message type stays set on the stream, so both send methods set it each time.
    ws_.text(true);
    ws_.write(boost::asio::buffer(text));
  }
  void send_binary(const void* data, std::size_t size) {
    ws_.binary(true);
    ws_.write(boost::asio::buffer(data, size));
  }

  struct Message {
    bool ok = false;
    bool text = false;
    std::string payload;
    boost::system::error_code error;
  };
  Message read() {
    boost::beast::flat_buffer buffer;
    Message message;
    // Blocks until a whole message or an error arrives; no time limit is set here.
    ws_.read(buffer, message.error);
    message.ok = !message.error;
    message.text = ws_.got_text();
    message.payload = boost::beast::buffers_to_string(buffer.data());
    return message;
  }

  // Drops the TCP connection without a close frame, as the program does.
  void drop() {
    boost::system::error_code ignored;
    socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

 private:
  // The order matters: the socket needs the context and the stream holds a reference to the
  // socket, so each must be built before and destroyed after the next.
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket&> ws_;
};

class FakeServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Config config;
    config.data_dir = temp_.path();
    config.model = std::filesystem::path(PARLAVO_TEST_MODELS_DIR) / "parlavo-tier-light-1.0.0.gguf";
    auto started = FakeService::start(config);
    // A fatal failure here makes GoogleTest skip the test body, so tests can use service_ without
    // checking it.
    ASSERT_TRUE(started) << started.error().message;
    service_ = std::move(*started);
  }

  Reply call(Call c) { return fetch(service_->base(), c); }

  // A fresh access token for the seeded account.
  std::string access_token() {
    if (!refresh_) refresh_ = service_->seed_refresh_token();
    const auto reply = call({"POST", "/auth/token", json{{"refresh_token", *refresh_}}.dump()});
    const auto pair = body_json(reply);
    EXPECT_EQ(reply.status, 200) << reply.body;
    // The token just sent is spent, so the next call would be refused without this replacement.
    refresh_ = pair.value("refresh_token", "");
    return pair.value("access_token", "");
  }

  std::vector<JournalEntry> entries_for(std::string_view path) const {
    std::vector<JournalEntry> out;
    for (auto& entry : service_->journal()) {
      // Entries are copied, so the result stays valid while the journal grows. The path must match
      // exactly.
      if (entry.path == path) out.push_back(entry);
    }
    return out;
  }

  // Declared before the service and so destroyed after it: the directory outlives the service that
  // works in it.
  settings::testing::TempDir temp_;
  std::unique_ptr<FakeService> service_;
  std::optional<std::string> refresh_;
};

}  // namespace parlavo::fake_service::testing
