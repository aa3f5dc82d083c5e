// The faults a test can script on any route, each observed by a plain
// libcurl client, and how rules pick the requests they apply to.

#include <future>

#include "support.hpp"

namespace parlavo::fake_service::testing {
namespace {

// Runs one table of faults against the same route. A case is a scripted action, the client's time
// limit and a check of what libcurl made of it; cases that end in a timeout get 300 ms, the others
// 5 s.
TEST_F(FakeServiceTest, EveryGenericFaultReachesAPlainClientAsScripted) {
  const std::string token = access_token();
  // The length is given because a plain C string would end at the leading zero byte. The 37 bytes
  // are that zero, 35 visible characters and the literal's own closing zero. The content is no
  // valid JSON, so it also shows that bodies are passed on unparsed.
  const std::string raw("\x00{\"text\":\"a\",\"text\":\"b\"} tail <html>", 37);
  struct Case {
    const char* name;
    Action action;
    long timeout_ms;
    std::function<void(const Reply&)> check;
  };
  Action headers = status(503, raw);
  headers.headers = {{"Retry-After", "7"}, {"X-Odd", "yes"}};
  Action redirect = status(302);
  redirect.headers = {{"Location", "http://192.0.2.1/elsewhere"}};
  // Only the delay is set, so status and body stay those of the route's default answer.
  Action delayed;
  delayed.delay = 300ms;
  Action never;
  never.never_answer = true;
  Action before_head;
  before_head.close = Action::Close::BeforeHead;
  Action mid_head;
  mid_head.close = Action::Close::MidHead;
  // The head promises 1000 bytes and the connection closes after half of them. libcurl compares
  // the two and reports a partial file, with the 500 bytes it did get.
  Action mid_body = status(200, std::string(1000, 'x'));
  mid_body.close = Action::Close::MidBody;
  // After 100 of the 1000 bytes nothing more comes, but the connection stays open. The client's
  // own time limit has to end the wait, which is what sets this apart from a close mid-body.
  Action stall = status(200, std::string(1000, 'y'));
  stall.stall_after = 100;
  // Without a length, HTTP/1.1 lets the close of the connection mark the end of the body, so
  // libcurl counts this as a complete answer and not as a cut one.
  Action no_length = status(200, "{\"text\":\"whole\"}");
  no_length.omit_content_length = true;
  const std::vector<Case> cases = {
      {"any status, headers and raw body bytes", headers, 5000,
       [&](const Reply& r) {
         EXPECT_EQ(r.code, CURLE_OK);
         EXPECT_EQ(r.status, 503);
         EXPECT_NE(r.head.find("Retry-After: 7\r\n"), std::string::npos);
         EXPECT_NE(r.head.find("X-Odd: yes\r\n"), std::string::npos);
         EXPECT_EQ(r.body, raw);
       }},
      {"an empty 204", status(204), 5000,
       [](const Reply& r) {
         EXPECT_EQ(r.status, 204);
         EXPECT_TRUE(r.body.empty());
       }},
      {"a redirect that a client without redirects sees as it is", redirect, 5000,
       [](const Reply& r) {
         EXPECT_EQ(r.status, 302);
         EXPECT_NE(r.head.find("Location: http://192.0.2.1/elsewhere\r\n"), std::string::npos);
       }},
      {"a delay before the head of the default answer", delayed, 5000,
       [](const Reply& r) {
         EXPECT_EQ(r.status, 200);
         EXPECT_EQ(body_json(r)["text"], "hello (refined)");
         // The total time as libcurl measured it, so the 300 ms delay is its lower bound.
         EXPECT_GE(r.seconds, 0.3);
       }},
      {"never an answer", never, 300, [](const Reply& r) { EXPECT_EQ(r.code, CURLE_OPERATION_TIMEDOUT); }},
      {"closed before the head", before_head, 5000, [](const Reply& r) { EXPECT_EQ(r.code, CURLE_GOT_NOTHING); }},
      {"closed after part of the head", mid_head, 5000,
       [](const Reply& r) {
         // libcurl takes a cut head for an answer without a body.
         EXPECT_TRUE(r.head.starts_with("HTTP/1.1 200 OK\r\n"));
         // The status line arrived whole, but the blank line that ends a head did not.
         EXPECT_EQ(r.head.find("\r\n\r\n"), std::string::npos);
         EXPECT_TRUE(r.body.empty());
       }},
      {"closed mid-body", mid_body, 5000,
       [](const Reply& r) {
         EXPECT_EQ(r.code, CURLE_PARTIAL_FILE);
         EXPECT_EQ(r.body, std::string(500, 'x'));
       }},
      {"a stall mid-body", stall, 300,
       [](const Reply& r) {
         EXPECT_EQ(r.code, CURLE_OPERATION_TIMEDOUT);
         EXPECT_EQ(r.body, std::string(100, 'y'));
       }},
      {"no Content-Length: the body ends with the connection", no_length, 5000,
       [](const Reply& r) {
         EXPECT_EQ(r.code, CURLE_OK);
         EXPECT_EQ(r.head.find("Content-Length"), std::string::npos);
         EXPECT_EQ(r.body, "{\"text\":\"whole\"}");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One rule is loaded and one call uses it up. A second call in the same round would get the
    // default answer, and a rule left unused could answer the next case instead.
    service_->load(rule("POST", "/v1/refine", c.action));
    Call refine{"POST", "/v1/refine", R"({"transcript":"hello","prompt_id":"diktat_cleanup","terms":[]})"};
    refine.token = token;
    refine.timeout_ms = c.timeout_ms;
    c.check(call(refine));
  }
  // Every scripted answer was one-shot: the route answers by default again.
  Call refine{"POST", "/v1/refine", R"({"transcript":"again"})"};
  // The token from the start still serves, as the faults were scripted for the refine route alone.
  refine.token = token;
  EXPECT_EQ(body_json(call(refine))["text"], "again (refined)");
}

TEST_F(FakeServiceTest, AHeldAnswerWaitsUntilTheTestReleasesIt) {
  Action held;
  held.hold = "health";
  service_->load(rule("GET", "/health", held));
  // The call has to run on its own thread, since it does not return before release().
  // std::launch::async matters: a deferred call would not be sent until get(), and the wait for a
  // held request would run out.
  auto reply = std::async(std::launch::async, [&] { return call({"GET", "/health"}); });
  ASSERT_TRUE(service_->wait_for_held("health", 1, 5s));
  // A zero wait only asks whether the reply is there. The line above has made sure that the
  // request reached the service, so "not yet" means held and not merely slow to start.
  EXPECT_EQ(reply.wait_for(0s), std::future_status::timeout);
  service_->release("health");
  const auto answered = reply.get();
  EXPECT_EQ(answered.status, 200);
  // Read after get(), when the answer is out, so the entry carries its final status.
  EXPECT_EQ(service_->journal().back().status, 200);
}

TEST_F(FakeServiceTest, RulesApplyOnceStickyOnTheNthCallAndUntilATokenIsRenewed) {
  // Sends the same request `count` times in a row and returns the statuses in order, so one
  // comparison shows which calls a rule took.
  const auto statuses = [&](const std::string& method, const std::string& path, int count,
                            const std::optional<std::string>& token = std::nullopt) {
    std::vector<long> out;
    for (int i = 0; i < count; ++i) {
      Call c{method, path};
      c.token = token;
      out.push_back(call(c).status);
    }
    return out;
  };
  // Queued one-shot answers: 401 twice, then the route's own answer.
  service_->load({rule("GET", "/health", status(401)), rule("GET", "/health", status(401))});
  EXPECT_EQ(statuses("GET", "/health", 3), (std::vector<long>{401, 401, 200}));

  // Counting starts when the rule is loaded: the three calls before it do not matter. Only the
  // second call gets 429; the first and the third get the default answer.
  service_->load(rule("GET", "/health", status(429), Rule::Mode::Nth, 2));
  EXPECT_EQ(statuses("GET", "/health", 3), (std::vector<long>{200, 429, 200}));

  // The query can be part of the match; the method must match.
  service_->load(rule("GET", "/health?probe=*", status(418), Rule::Mode::Sticky));
  // A sticky rule is not used up, so both calls get 418. The two checks after it miss the pattern,
  // one for want of a query and one by its method.
  EXPECT_EQ(statuses("GET", "/health?probe=1", 2), (std::vector<long>{418, 418}));
  EXPECT_EQ(statuses("GET", "/health", 1), (std::vector<long>{200}));
  EXPECT_EQ(statuses("POST", "/health?probe=1", 1), (std::vector<long>{200}));

  // Fetched before the rule is loaded, so that it counts as the old token.
  const std::string before = access_token();
  Action renewed;
  renewed.until_renewed = true;
  service_->load(rule("GET", "/v1/rank", renewed, Rule::Mode::Sticky));
  EXPECT_EQ(statuses("GET", "/v1/rank", 2, before), (std::vector<long>{401, 401}));
  // Calling access_token() is itself the renewal. The rule is still loaded, yet a request with the
  // new token passes.
  EXPECT_EQ(statuses("GET", "/v1/rank", 1, access_token()), (std::vector<long>{200}));
}

TEST_F(FakeServiceTest, MalformedRequestsAreRefusedWhileTheServiceKeepsServing) {
  // Writes the bytes to a bare socket, because an HTTP client would refuse to send most of them,
  // and returns the status line of the answer.
  const auto raw = [&](const std::string& bytes) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), service_->port()});
    boost::asio::write(socket, boost::asio::buffer(bytes));
    // Closes the sending side only. The service sees the end of the input, while its answer can
    // still be read.
    socket.shutdown(boost::asio::ip::tcp::socket::shutdown_send);
    std::string answer;
    boost::system::error_code error;
    char buffer[4096];
    for (;;) {
      const auto n = socket.read_some(boost::asio::buffer(buffer), error);
      answer.append(buffer, n);
      // Leaves on end of file and on a reset alike; what was read before is kept. With no line
      // break in the answer, the whole of it is returned.
      if (error) break;
    }
    return answer.substr(0, answer.find("\r\n"));
  };
  // A single header of 20000 characters is more than the service takes.
  EXPECT_EQ(raw("GET /health HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n"),
            "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(raw("\x01\x02 garbage\r\n\r\n"), "HTTP/1.1 400 Bad Request");
  // "zz" is no hexadecimal chunk size.
  EXPECT_EQ(raw("POST /v1/telemetry HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"),
            "HTTP/1.1 400 Bad Request");
  // Odd bytes in the path or in a header value are not malformed as such: the request is routed
  // and ends as an unknown path, hence 404 and not 400.
  EXPECT_EQ(raw("GET /h\xff\xfe HTTP/1.1\r\nHost: x\r\nConnection: close\r\nX: \xc3\x28\r\n\r\n"),
            "HTTP/1.1 404 Not Found");
  // A WebSocket frame cut off after its first bytes.
  EXPECT_EQ(raw("GET /v1/transcribe-stream HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                "Authorization: Bearer " +
                access_token() + "\r\n\r\n\x82\xfe\x03"),
            "HTTP/1.1 101 Switching Protocols");

  // The part has neither the blank line after its head nor a closing boundary.
  Call bad_multipart{"POST", "/v1/transcribe", "--parlavo0\r\nno head end"};
  bad_multipart.headers = {"Content-Type: multipart/form-data; boundary=parlavo0"};
  bad_multipart.token = access_token();
  EXPECT_EQ(call(bad_multipart).status, 400);
  Call bad_text{"POST", "/v1/refine", "{\"transcript\":\"\xff\xfe\"}"};
  bad_text.token = bad_multipart.token;
  EXPECT_EQ(call(bad_text).status, 400);
  StreamClient stream(service_->port());
  ASSERT_EQ(stream.handshake(access_token()), 101U);
  stream.send_text("\xc3\x28");  // invalid UTF-8 in a text message
  // The refusal shows at the next read, as sending the message does not wait for the service's
  // verdict.
  EXPECT_FALSE(stream.read().ok);
  // All the bad requests above went to this one service, so a plain answer here shows that none of
  // them brought it down.
  EXPECT_EQ(call({"GET", "/health"}).status, 200);
}

TEST_F(FakeServiceTest, TheLargestLegalUploadAndStreamAreTaken) {
  // 12 MiB of WAV in a multipart body, answered by script so no recognition
  // runs over six minutes of silence.
  service_->load(rule("POST", "/v1/transcribe", status(200, R"({"text":"ok"})")));
  // Comes to 12582912 bytes, or 12 * 1024 * 1024, header included. Only the first four bytes are
  // filled in, which is enough as the scripted answer needs no readable audio.
  std::string wav(44 + 12582912 - 44, '\0');
  std::memcpy(wav.data(), "RIFF", 4);
  const std::string boundary = "parlavo0123456789abcdef0123456789abcdef";
  const std::string body = "--" + boundary +
                           "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"dictation.wav\"\r\n"
                           "Content-Type: audio/wav\r\n\r\n" +
                           wav + "\r\n--" + boundary + "--\r\n";
  Call upload{"POST", "/v1/transcribe", body};
  upload.headers = {"Content-Type: multipart/form-data; boundary=" + boundary};
  upload.token = access_token();
  // Six times the usual limit, to leave room for the size of the body.
  upload.timeout_ms = 60000;
  const auto reply = call(upload);
  EXPECT_EQ(reply.status, 200);
  // The journal keeps the full body, so this counts the multipart framing on top of the 12 MiB.
  EXPECT_EQ(entries_for("/v1/transcribe").back().body.size(), body.size());

  Action stream;
  // The final is a fixed text sent at the stop, which keeps recognition out of this test too.
  stream.stream = {{StreamStep::When::Stop, 0, {}, StreamStep::Kind::Text, R"({"type":"final","text":"ok"})", 1000}};
  service_->load(rule("GET", "/v1/transcribe-stream", stream));
  StreamClient client(service_->port());
  ASSERT_EQ(client.handshake(access_token()), 101U);
  client.send_text(R"({"type":"start"})");
  const std::vector<std::int16_t> block(480, 1000);
  // 4,800,000 samples in blocks of 480 make 10,000 frames of 960 bytes each, 9,600,000 bytes in
  // all. Nothing is read until the stop has been sent.
  for (int i = 0; i < 4'800'000 / 480; ++i) client.send_binary(block.data(), block.size() * 2);
  client.send_text(R"({"type":"stop"})");
  const auto final = client.read();
  ASSERT_TRUE(final.ok) << final.error.message();
  EXPECT_EQ(final.payload, R"({"type":"final","text":"ok"})");
}

}  // namespace
}  // namespace parlavo::fake_service::testing
