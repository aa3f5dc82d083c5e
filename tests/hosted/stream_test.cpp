// The hosted live stream against the fake service: the address, the wire
// messages both ways, refused upgrades and the renewal, the end phase, the
// sample limit, and a new start that aborts a connecting stream.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "hosted/stream_client.hpp"
#include "support.hpp"

namespace parlavo::hosted_test {
namespace {

namespace sc = hosted::stream_client;
using fake_service::StreamStep;
using std::chrono::milliseconds;

// A base address loses its trailing slashes, a lower-case https or http becomes wss or ws, and the
// stream path is appended. The match on the scheme is case-sensitive: the upper-case HTTPS base
// and the one without a scheme keep their start as it is and still get the path.
TEST(StreamUrl, FollowsTheBaseScheme) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://api.example.org", "wss://api.example.org/v1/transcribe-stream"},
      {"https://api.example.org///", "wss://api.example.org/v1/transcribe-stream"},
      {"http://127.0.0.1:8080/", "ws://127.0.0.1:8080/v1/transcribe-stream"},
      {"HTTPS://api.example.org", "HTTPS://api.example.org/v1/transcribe-stream"},
      {"api.example.org", "api.example.org/v1/transcribe-stream"},
  };
  for (auto [base, url] : cases) EXPECT_EQ(sc::stream_url(base), url) << base;
}

// A message yields a result when it is one JSON object whose type is exactly "final". The fields
// differ in strictness. A quiet_tail_ms that is negative, fractional, a string or written as
// 1500.0 is dropped and the rest is kept, while a numeric dictation_id, a null text or a repeated
// key rejects the whole message. A missing text becomes an empty string, and blanks are kept here,
// so the caller has to judge emptiness.
TEST(StreamWire, OnlyAFinalCounts) {
  struct Case {
    const char* message;
    std::optional<sc::StreamFinal> final;
  };
  const Case cases[] = {
      {R"({"type":"final","text":"hi","dictation_id":"d1","quiet_tail_ms":1500,"detected_language":"en"})",
       sc::StreamFinal{"hi", "d1", 1500, "en"}},
      {R"({"type":"final","text":"hi","quiet_tail_ms":-1})", sc::StreamFinal{"hi", {}, {}, {}}},
      {R"({"type":"final","text":"hi","quiet_tail_ms":1500.5})", sc::StreamFinal{"hi", {}, {}, {}}},
      {R"({"type":"final","text":"hi","quiet_tail_ms":1500.0})", sc::StreamFinal{"hi", {}, {}, {}}},
      {R"({"type":"final","text":"hi","quiet_tail_ms":"1500"})", sc::StreamFinal{"hi", {}, {}, {}}},
      {R"({"type":"final","text":"hi","quiet_tail_ms":null,"dictation_id":null})", sc::StreamFinal{"hi", {}, {}, {}}},
      {R"( {"type":"final"} )", sc::StreamFinal{"", {}, {}, {}}},
      {R"({"type":"final","text":"   "})", sc::StreamFinal{"   ", {}, {}, {}}},
      {R"({"type":"final","text":"a","text":"b"})", std::nullopt},
      {R"({"type":"final","text":null})", std::nullopt},
      {R"({"type":"final","dictation_id":7,"text":"a"})", std::nullopt},
      {R"({"type":"Final","text":"hi"})", std::nullopt},
      {R"({"type":"interim","text":"hi"})", std::nullopt},
      {R"({"text":"hi"})", std::nullopt},
      {R"({"type":"final","text":"hi"} x)", std::nullopt},
      {R"(["final"])", std::nullopt},
      {"42", std::nullopt},
      {"no json", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(sc::parse_wire(c.message), c.final) << c.message;
}

TEST(StreamWire, StartMessageAndPcm) {
  // Of these settings just "de" reaches the wire. The others, upper case, region suffix and three
  // letters included, leave the language field out instead of failing.
  const std::pair<const char*, const char*> languages[] = {
      {"de", R"({"type":"start","language":"de"})"}, {"auto", R"({"type":"start"})"}, {"", R"({"type":"start"})"},
      {"DE", R"({"type":"start"})"},  {"de-AT", R"({"type":"start"})"}, {"deu", R"({"type":"start"})"},
  };
  for (auto [setting, message] : languages) EXPECT_EQ(sc::start_message(sc::language_for(setting)), message);
  // Samples become little-endian 16-bit integers scaled by 32767: 1.0 gives 32767 (ff 7f), -1.0
  // gives -32767 (01 80), 1.5 is clamped to 32767, -1.5 to -32768 (00 80), and NaN becomes 0. The
  // expected string needs its explicit length of 10, as it would otherwise end at its first zero
  // byte.
  EXPECT_EQ(sc::pcm_bytes({1.0f, -1.0f, 1.5f, -1.5f, std::nanf("")}),
            std::string("\xff\x7f\x01\x80\xff\x7f\x00\x80\x00\x00", 10));
  EXPECT_EQ(sc::pcm_bytes({}), "");
}

// Joins the pieces of a stream test: a live feed that the test pushes audio into, a client that
// reads it, and rules that tell the fake how to answer the upgrade and the stop message.
class StreamTest : public HostedFixture {
 protected:
  void SetUp() override {
    HostedFixture::SetUp();
    feed_ = std::make_shared<transcription::LiveFeed>();
  }
  // The client is built from context_ as it is at this moment, so a test that replaces context_
  // has to do so before calling this. The first timing bounds the wait for a connection in finish,
  // the second the end phase after it.
  std::unique_ptr<sc::StreamClient> client(sc::Timings timings = {}) {
    return std::make_unique<sc::StreamClient>(context_, timings);
  }
  // The rule is loaded with the default mode, Once, so it serves a single stream. A loop over
  // cases has to call this again for each new stream.
  void on_stop(std::vector<StreamStep> steps, std::string method = "GET") {
    fake_service::Action action;
    action.stream = std::move(steps);
    script_action(std::move(method), "/v1/transcribe-stream", action);
  }
  static StreamStep text_at_stop(std::string payload, milliseconds delay = milliseconds(0)) {
    StreamStep step;
    step.when = StreamStep::When::Stop;
    step.kind = StreamStep::Kind::Text;
    step.payload = std::move(payload);
    step.delay = delay;
    return step;
  }
  // A block of n samples shows up in the fake's journal as a binary message of 2n bytes.
  void push(std::size_t samples, float value = 0.1f) {
    std::vector<float> block(samples, value);
    feed_->push_samples(block);
  }
  std::vector<fake_service::JournalEntry> streams() { return entries("/v1/transcribe-stream"); }
  // Messages of this type the latest stream received.
  std::size_t client_frames(std::string_view type) {
    // The journal is read anew on each call, so a polling caller sees messages that arrived in the
    // meantime. Without any stream the count is zero.
    auto sent = streams();
    std::size_t count = 0;
    if (!sent.empty())
      for (const auto& frame : sent.back().frames) count += frame.from_client && frame.type == type;
    return count;
  }
  // The fake journals each message of the latest stream as it reads it;
  // waits until it has read `count` of this type.
  bool fake_read(std::string_view type, std::size_t count) {
    // The 20 seconds bound a poll that normally ends early. Running out returns false, so the
    // calling test fails instead of hanging.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      if (client_frames(type) >= count) return true;
      std::this_thread::yield();
    }
    return false;
  }
  std::shared_ptr<transcription::LiveFeed> feed_;
};

// The threads of this process whose kernel name is `name`.
int threads_named(const std::string& name) {
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) ++count;
  }
  return count;
}

TEST_F(StreamTest, SendsStartBlocksAndStopAndTakesTheFinal) {
  // The interim message comes first to show that finish skips it and goes on waiting for the
  // final.
  on_stop({text_at_stop(R"({"type":"interim","text":"x"})"),
           text_at_stop(R"({"type":"final","text":"he was here","dictation_id":"d9","quiet_tail_ms":1500})")});
  settings_.selected_language = "de";
  auto stream = client();
  stream->start(feed_, sc::language_for("de"));
  for (int i = 0; i < 3; ++i) push(480);
  push(320);
  auto final = stream->finish();
  ASSERT_TRUE(final);
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(*final, (sc::StreamFinal{"he was here", "d9", 1500, std::nullopt}));
  auto sent = streams();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FALSE(sent[0].header("User-Agent"));
  EXPECT_TRUE(sent[0].header("Authorization")->starts_with("Bearer "));
  std::vector<std::pair<std::string, std::size_t>> frames;
  for (const auto& frame : sent[0].frames)
    if (frame.from_client) frames.emplace_back(frame.type, frame.payload.size());
  // Blocks are neither merged nor split: 480 samples make 960 bytes and the last 320 make 640. The
  // two text messages are the start with its language, 32 characters, and the stop, 15.
  EXPECT_EQ(frames, (std::vector<std::pair<std::string, std::size_t>>{
                        {"text", 32}, {"binary", 960}, {"binary", 960}, {"binary", 960}, {"binary", 640}, {"text", 15}}));
  EXPECT_EQ(sent[0].frames[0].payload, R"({"type":"start","language":"de"})");
  EXPECT_FALSE(sent[0].close_received);
  EXPECT_FALSE(stream->finish());  // the slot is empty again
  // A client that goes has joined its stream thread: none is left to tear
  // down its TLS state while the process exits.
  stream.reset();
  EXPECT_EQ(threads_named("hosted stream"), 0);
}

TEST_F(StreamTest, EndPhaseFailuresGiveTheirKinds) {
  // Only the time-out case waits against a short end phase; the others get
  // a long one, so a slow machine still reads their answers in time.
  struct Case {
    std::vector<StreamStep> steps;
    std::string kind;
    milliseconds end_phase = milliseconds(10000);
  };
  StreamStep close;
  close.kind = StreamStep::Kind::Close;
  StreamStep drop;
  drop.kind = StreamStep::Kind::Drop;
  // A final with blank or missing text parses, yet ends as "empty". In the last case the text
  // alone fills the size limit, so the JSON around it takes the message over.
  const std::vector<Case> cases = {
      {{text_at_stop(R"({"type":"final","text":"  "})")}, "empty"},
      {{text_at_stop(R"({"type":"final"})")}, "empty"},
      {{close}, "unreachable"},
      {{drop}, "unreachable"},
      {{text_at_stop(R"({"type":"final","text":"late"})", milliseconds(2000))}, "timed_out", milliseconds(300)},
      // A message over 1 MiB is not read.
      {{text_at_stop(R"({"type":"final","text":")" + std::string(sc::kMaxMessageBytes, 'a') + R"("})")},
       "unreachable"},
  };
  std::uint32_t failures = 0;
  for (const auto& c : cases) {
    // The capture lives for one case, so a line left by an earlier case with the same kind cannot
    // satisfy this one.
    LogCapture capture;
    on_stop(c.steps);
    auto stream = client({milliseconds(5000), c.end_phase});
    stream->start(feed_, std::nullopt);
    push(480);
    EXPECT_FALSE(stream->finish()) << c.kind;
    EXPECT_TRUE(any_line_holds(capture, "(" + c.kind + "); the recording takes the usual way instead")) << c.kind;
    // The counter is shared by all cases and not reset, so the expected value rises by exactly one
    // per failed stream.
    EXPECT_EQ(failures_->stream_failed.load(), ++failures);
  }
}

TEST_F(StreamTest, RefusedUpgradesGiveTheirKinds) {
  struct Case {
    int status;
    std::string kind;
    std::size_t attempts;
  };
  // A 401 causes one renewal and a second upgrade; as that is refused too, the stream ends as
  // "unauthorized" after two attempts. The other statuses, 403 included, end at the first attempt.
  // Even 200 is a failure, because a WebSocket upgrade is accepted with 101.
  const Case cases[] = {
      {401, "unauthorized", 2}, {403, "unreachable", 1},    {400, "rejected", 1},
      {429, "rate_limited", 1}, {503, "service_failed", 1}, {200, "unreachable", 1},
  };
  for (const auto& c : cases) {
    LogCapture capture;
    // The reset lets the attempts be counted per case. The token, account state and context are
    // then rebuilt, in that order, so no case starts with the renewed token of the one before.
    service_->reset();
    store(service_->seed_refresh_token());
    auto state = make_state(service_->base());
    context_ = make_context(state);
    fake_service::Action refused;
    refused.status = c.status;
    // The rule has to be sticky, or the attempt after the renewal would no longer meet the
    // refusal.
    script_action("GET", "/v1/transcribe-stream", refused, Mode::Sticky);
    auto stream = client();
    stream->start(feed_, std::nullopt);
    EXPECT_FALSE(stream->finish());
    EXPECT_EQ(streams().size(), c.attempts) << c.status;
    EXPECT_TRUE(any_line_holds(capture, "(" + c.kind + "); the recording takes the usual way instead")) << c.status;
    EXPECT_EQ(logged(capture, "streamed recognition: the access token was refused; renewing once"), c.status == 401);
  }
}

TEST_F(StreamTest, HeldUpgradeEndsAtTheFinishWait) {
  LogCapture capture;
  fake_service::Action held;
  held.hold = "upgrade";
  script_action("GET", "/v1/transcribe-stream", held);
  auto stream = client({milliseconds(300), milliseconds(3000)});
  stream->start(feed_, std::nullopt);
  // Waiting until the fake holds the upgrade makes sure that the 300 ms in finish run out on the
  // unanswered upgrade, not on an earlier step such as fetching a token.
  ASSERT_TRUE(service_->wait_for_held("upgrade", 1, std::chrono::seconds(10)));
  push(480);
  EXPECT_FALSE(stream->finish());
  service_->release("upgrade");
  EXPECT_TRUE(any_line_holds(capture, "(timed_out); the recording takes the usual way instead"));
  EXPECT_EQ(failures_->stream_failed.load(), 1u);
}

TEST_F(StreamTest, ThreeHundredSecondsAreSentAndOneSampleMoreEndsTheStream) {
  on_stop({text_at_stop(R"({"type":"final","text":"long"})")});
  // Five minutes of audio take a while to cross a busy machine: the waits
  // are not what this test is about.
  auto stream = client({milliseconds(60'000), milliseconds(60'000)});
  stream->start(feed_, std::nullopt);
  // Ten blocks of 480,000 samples are 4,800,000, which at 16 kHz is exactly 300 seconds: the limit
  // itself is still accepted.
  for (int i = 0; i < 10; ++i) push(480'000);
  ASSERT_TRUE(stream->finish());
  // The second text message is the stop, which follows the audio, so once the fake has read it the
  // count of binary messages is complete.
  ASSERT_TRUE(fake_read("text", 2));
  EXPECT_EQ(client_frames("binary"), 10u);

  LogCapture capture;
  stream->start(feed_, std::nullopt);
  for (int i = 0; i < 10; ++i) push(480'000);
  push(1);
  EXPECT_FALSE(stream->finish());
  EXPECT_TRUE(any_line_holds(capture, "(audio_too_long); the recording takes the usual way instead"));
  // The failed finish does not wait for the service to read what was sent, so the test waits for
  // the ten blocks first. The count after it shows that the block with the extra sample was not
  // sent.
  ASSERT_TRUE(fake_read("binary", 10));
  EXPECT_EQ(client_frames("binary"), 10u);
  EXPECT_EQ(client_frames("text"), 1u);  // the start, and no stop
}

TEST_F(StreamTest, NewStartAbortsAConnectingStreamAndKeepsItsBlocks) {
  fake_service::Action held;
  held.hold.emplace("first");  // GCC 12 at -O2 warns falsely of an assignment here
  // Both rules match the same path and serve one upgrade each, so their load order matters: the
  // first upgrade is held, the second gets the final.
  script_action("GET", "/v1/transcribe-stream", held);
  on_stop({text_at_stop(R"({"type":"final","text":"second"})")});
  auto stream = client();
  stream->start(feed_, std::nullopt);
  ASSERT_TRUE(service_->wait_for_held("first", 1, std::chrono::seconds(10)));
  push(100, 0.5f);  // belongs to the first stream
  LogCapture capture;
  stream->start(feed_, std::nullopt);
  // The line is already there when start returns, so the old stream is given up within the call.
  EXPECT_TRUE(any_line_holds(capture, "streamed recognition abandoned after "));
  push(200, 0.25f);
  auto final = stream->finish();
  // The first upgrade is released only after finish has returned, which shows that the second
  // stream does not depend on the first being answered.
  service_->release("first");
  ASSERT_TRUE(final);
  EXPECT_EQ(final->text, "second");
  auto sent = streams();
  ASSERT_EQ(sent.size(), 2u);
  std::vector<std::size_t> second_blocks;
  for (const auto& frame : sent[1].frames)
    if (frame.from_client && frame.type == "binary") second_blocks.push_back(frame.payload.size());
  // The one block is the 200 samples pushed after the second start. The earlier 100 samples would
  // have appeared as 200 bytes.
  EXPECT_EQ(second_blocks, std::vector<std::size_t>{400});
  // Giving up a stream for a new one is not counted as a failure.
  EXPECT_EQ(failures_->stream_failed.load(), 0u);
}

TEST_F(StreamTest, EmptySlotIsQuiet) {
  LogCapture capture;
  auto stream = client();
  EXPECT_FALSE(stream->finish());
  stream->abandon();
  stream->start(feed_, std::nullopt);
  stream->abandon();
  // Abandoning the stream just started may log, so the lines are counted after that. The next
  // abandon meets an empty slot and must add none.
  auto lines = capture.lines();
  stream->abandon();
  EXPECT_EQ(capture.lines().size(), lines.size());
  EXPECT_EQ(failures_->stream_failed.load(), 0u);
}

TEST_F(StreamTest, SignedOutEndsWithoutConnecting) {
  {
    std::lock_guard lock(vault_->mutex);
    vault_->secret.reset();
  }
  // The account state is built anew after the vault is emptied, so it cannot go on with a sign-in
  // that the old state already held.
  context_ = make_context(make_state(service_->base()));
  LogCapture capture;
  auto stream = client();
  stream->start(feed_, std::nullopt);
  EXPECT_FALSE(stream->finish());
  EXPECT_TRUE(any_line_holds(capture, "(not_signed_in); the recording takes the usual way instead"));
  EXPECT_TRUE(streams().empty());
}

}  // namespace
}  // namespace parlavo::hosted_test
