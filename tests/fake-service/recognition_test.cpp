// Hosted recognition through the fake runs the engine's light tier on what
// it receives: a multipart upload and a WebSocket stream of PCM frames. And
// the stream faults a client must tell apart.

#include <fstream>

#include "engine/bindings/transcribe_cpp.hpp"
#include "support.hpp"
#include "tests/engine/speech_corpus.hpp"

namespace parlavo::fake_service::testing {
namespace {

namespace tc = transcribe_cpp;

const std::filesystem::path kSample = std::filesystem::path(PARLAVO_SOURCE_DIR) / "resources/samples/sample.wav";

// What the light tier itself says about these samples.
std::string light_tier_text(const std::vector<float>& samples) {
  auto library = tc::Library::open_default();
  EXPECT_TRUE(library);
  auto model = tc::Model::load(
      *library, std::filesystem::path(PARLAVO_TEST_MODELS_DIR) / "parlavo-tier-light-1.0.0.gguf", tc::Backend::Cpu, 0);
  EXPECT_TRUE(model);
  auto session = tc::Session::create(*model);
  tc::RunParams params;
  params.language = "en";
  auto result = tc::run(*session, samples, params);
  EXPECT_TRUE(result);
  return result ? result->text : "";
}

// Looks the recording up by id. An unknown id gives an empty transcript, not an error.
std::string transcript_of(std::string_view id) {
  for (const auto& recording : engine_test::librivox_recordings()) {
    if (recording.id == id) return recording.transcript;
  }
  return "";
}

TEST_F(FakeServiceTest, AnUploadedRecordingComesBackAsTheLightTiersText) {
  // As `curl -F file=@sample.wav`.
  CURL* curl = curl_easy_init();
  curl_mime* mime = curl_mime_init(curl);
  curl_mimepart* part = curl_mime_addpart(mime);
  curl_mime_name(part, "file");
  // libcurl reads the file while the request runs and takes the part's file name from the path.
  curl_mime_filedata(part, kSample.c_str());
  const std::string url = service_->base() + "/v1/transcribe";
  const std::string auth = "Authorization: Bearer " + access_token();
  curl_slist* headers = curl_slist_append(nullptr, auth.c_str());
  std::string body;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Turns the request into a POST and lets libcurl choose the boundary and write the matching
  // Content-Type, which the journal check below relies on.
  curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_to);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  ASSERT_EQ(curl_easy_perform(curl), CURLE_OK);
  long code = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
  // libcurl does not copy the header list or the mime parts, so they are freed only after the
  // transfer.
  curl_slist_free_all(headers);
  curl_mime_free(mime);
  curl_easy_cleanup(curl);

  ASSERT_EQ(code, 200) << body;
  const auto answer = json::parse(body);
  const auto samples = engine_test::read_wav(kSample);
  // An exact match, as both sides run the same model on the same samples. The check after it is
  // looser because it compares with a human transcript: a rate of 0.15 allows for 3 wrong words in
  // 20.
  EXPECT_EQ(answer["text"], light_tier_text(samples));
  EXPECT_LE(engine_test::word_errors(transcript_of("sense_and_sensibility_01_austen_64kb-0870"), answer["text"]).rate(),
            0.15);
  EXPECT_TRUE(answer["dictation_id"].is_string());
  const auto upload = entries_for("/v1/transcribe").back();
  const auto type = upload.header("Content-Type");
  ASSERT_TRUE(type);
  // The recorded body is taken apart again with the boundary from the recorded header. This shows
  // that the upload was kept whole, down to the number of samples its WAV header announces.
  const auto multipart = parse_multipart(*type, upload.body);
  ASSERT_TRUE(multipart) << multipart.error().message;
  EXPECT_EQ(parse_wav_head(multipart->parts.at(0).value)->samples, samples.size());
}

TEST_F(FakeServiceTest, AStreamOfHundredMillisecondFramesGetsAFinalOfTheSpokenWordsRecognisedWhileTheyArrived) {
  const auto recording = engine_test::librivox_recordings().at(1);
  StreamClient client(service_->port());
  ASSERT_EQ(client.handshake(access_token()), 101U);
  client.send_text(R"({"type":"start","language":"en"})");
  std::size_t frames = 0;
  // 1600 samples are 100 ms at 16 kHz, or 3200 bytes as 16-bit PCM. The last block may be shorter,
  // hence the std::min below.
  for (std::size_t at = 0; at < recording.samples.size(); at += 1600) {
    std::vector<std::int16_t> block;
    for (std::size_t i = at; i < std::min(at + 1600, recording.samples.size()); ++i) {
      // Clamped before the cast, because converting a float outside the range of the 16-bit type
      // is undefined. A sample of 1.0 becomes 32767, and so does one of 1.5.
      block.push_back(static_cast<std::int16_t>(std::clamp(recording.samples[i] * 32767.0F, -32768.0F, 32767.0F)));
    }
    client.send_binary(block.data(), block.size() * 2);
    ++frames;
  }
  client.send_text(R"({"type":"stop"})");
  const auto final = client.read();
  ASSERT_TRUE(final.ok) << final.error.message();
  const auto message = json::parse(final.payload);
  EXPECT_EQ(message["type"], "final");
  EXPECT_EQ(message["detected_language"], "en");
  EXPECT_LE(engine_test::word_errors(recording.transcript, message["text"]).rate(), 0.15) << message["text"];
  // Leaves without a close frame, which the journal has to show as no close received.
  client.drop();

  const auto entry = entries_for("/v1/transcribe-stream").back();
  EXPECT_TRUE(entry.websocket);
  EXPECT_EQ(entry.status, 101);
  // The three additional frames are the start, the stop and the final. With 50 audio frames the
  // start is at index 0, the audio at 1 to 50, the stop at 51 and the final at 52.
  ASSERT_EQ(entry.frames.size(), frames + 3);
  EXPECT_EQ(entry.frames.front().payload, R"({"type":"start","language":"en"})");
  EXPECT_EQ(entry.frames[1].type, "binary");
  EXPECT_EQ(entry.frames[1].payload.size(), 3200U);
  EXPECT_EQ(entry.frames[frames + 1].payload, R"({"type":"stop"})");
  // The journal keeps both directions in one list, and the last frame is the service's own.
  EXPECT_FALSE(entry.frames.back().from_client);
  EXPECT_FALSE(entry.close_received);
  // The final is the live recognition's, which had every sample before the
  // stop: the whole recording was not recognised again at the stop.
  EXPECT_EQ(entry.final_recognition, "live");
  // Equal to the full length, so not even the last short block was left out of the live
  // recognition.
  EXPECT_EQ(entry.live_samples_at_final, recording.samples.size());
}

// Two finals on one stream: the first covers half of the audio, and the second has to cover all of
// it and not just what came after the first.
TEST_F(FakeServiceTest, AudioAfterAnEarlierFinalIsRecognisedWithAllThatCameBefore) {
  const auto recording = engine_test::librivox_recordings().at(1);
  std::vector<std::int16_t> pcm;
  for (const float sample : recording.samples)
    pcm.push_back(static_cast<std::int16_t>(std::clamp(sample * 32767.0F, -32768.0F, 32767.0F)));
  const auto half = pcm.size() / 2;
  Action action;
  // The first step fires at the first binary frame, the second at the stop. Both ask for a real
  // recognition, so neither carries a text.
  action.stream = {{StreamStep::When::Binary, 1, 0ms, StreamStep::Kind::Final, {}, 1000},
                   {StreamStep::When::Stop, 0, 0ms, StreamStep::Kind::Final, {}, 1000}};
  service_->load(rule("GET", "/v1/transcribe-stream", action));
  StreamClient client(service_->port());
  ASSERT_EQ(client.handshake(access_token()), 101U);
  client.send_text(R"({"type":"start","language":"en"})");
  // Half of the recording in a single frame, as the step above counts frames and not samples. With
  // an odd number of samples the second half is the longer by one.
  client.send_binary(pcm.data(), half * 2);
  // Waiting here keeps the order fixed: the early final is out before the service gets any of the
  // second half.
  const auto early = client.read();
  ASSERT_TRUE(early.ok) << early.error.message();
  EXPECT_EQ(json::parse(early.payload)["type"], "final");
  client.send_binary(pcm.data() + half, (pcm.size() - half) * 2);
  client.send_text(R"({"type":"stop"})");
  const auto last = client.read();
  ASSERT_TRUE(last.ok) << last.error.message();
  const auto text = json::parse(last.payload)["text"].get<std::string>();
  // Measured against the whole transcript. A final made from the second half alone would lack
  // about half of the words and fail by far.
  EXPECT_LE(engine_test::word_errors(recording.transcript, text).rate(), 0.15) << text;
  client.drop();

  const auto entry = entries_for("/v1/transcribe-stream").back();
  // Unlike the plain stream, where the live recognition supplies the final, this one is made by
  // recognising the whole recording again.
  EXPECT_EQ(entry.final_recognition, "whole");
}

TEST_F(FakeServiceTest, RefusedUpgradesAreSeenWithTheirStatus) {
  for (const int code : {400, 401, 403, 429, 503}) {
    SCOPED_TRACE(code);
    service_->load(rule("GET", "/v1/transcribe-stream", status(code, R"({"error":"x"})")));
    // A new client for each code, because a refused handshake leaves no stream to go on with. The
    // token is good each time, so even the 401 comes from the rule.
    StreamClient client(service_->port());
    EXPECT_EQ(client.handshake(access_token()), static_cast<unsigned>(code));
  }
  // All rules are used up by now: this 401 is the route's own, for a missing token.
  StreamClient unsigned_in(service_->port());
  EXPECT_EQ(unsigned_in.handshake(std::nullopt), 401U);
}

TEST_F(FakeServiceTest, ScriptedStreamStepsReachTheClient) {
  // Builds a step that sends a fixed text. The zero after `when` is the frame count, which is of
  // use to steps that wait for binary frames.
  const auto text = [](StreamStep::When when, std::string payload, std::chrono::milliseconds delay = 0ms) {
    return StreamStep{when, 0, delay, StreamStep::Kind::Text, std::move(payload), 1000};
  };
  struct Case {
    const char* name;
    std::vector<StreamStep> steps;
    std::function<void(StreamClient&)> check;
  };
  const std::vector<Case> cases = {
      {"a close right after the stop",
       {{StreamStep::When::Stop, 0, 0ms, StreamStep::Kind::Close, "", 1000}},
       [](StreamClient& c) {
         const auto m = c.read();
         // This error means that a close frame arrived. A dropped connection gives a different
         // one, which is how a client tells the two apart.
         EXPECT_EQ(m.error, boost::beast::websocket::error::closed);
       }},
      {"non-final messages before the final",
       {text(StreamStep::When::Start, R"({"type":"partial","text":"hal"})"),
        text(StreamStep::When::Stop, R"({"type":"final","text":"hallo"})")},
       [](StreamClient& c) {
         // Messages must arrive in the order of the steps, with the partial not taken for the
         // final.
         EXPECT_EQ(c.read().payload, R"({"type":"partial","text":"hal"})");
         EXPECT_EQ(c.read().payload, R"({"type":"final","text":"hallo"})");
       }},
      {"a final with a repeated key",
       {text(StreamStep::When::Stop, R"({"type":"final","text":"a","text":"b"})")},
       [](StreamClient& c) { EXPECT_EQ(c.read().payload, R"({"type":"final","text":"a","text":"b"})"); }},
      {"a final later than 3 s",
       {text(StreamStep::When::Stop, R"({"type":"final","text":"late"})", 3100ms)},
       [](StreamClient& c) {
         const auto stopped = std::chrono::steady_clock::now();
         EXPECT_EQ(c.read().payload, R"({"type":"final","text":"late"})");
         EXPECT_GE(std::chrono::steady_clock::now() - stopped, 3100ms);
       }},
      {"the connection dropped after a binary frame",
       {{StreamStep::When::Binary, 1, 0ms, StreamStep::Kind::Drop, "", 1000}},
       [](StreamClient& c) { EXPECT_FALSE(c.read().ok); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Action action;
    action.stream = c.steps;
    service_->load(rule("GET", "/v1/transcribe-stream", action));
    StreamClient client(service_->port());
    ASSERT_EQ(client.handshake(access_token()), 101U);
    client.send_text(R"({"type":"start"})");
    const std::vector<std::int16_t> block(480, 0);
    // One frame is sent in each case. It is what sets off the step waiting for the first binary
    // frame; the other steps wait for the start or the stop.
    client.send_binary(block.data(), block.size() * 2);
    boost::system::error_code ignored;
    // In the drop case the service may have closed the connection already, and send_text() throws
    // when a write fails.
    if (c.steps.front().kind != StreamStep::Kind::Drop) client.send_text(R"({"type":"stop"})");
    c.check(client);
  }
}

}  // namespace
}  // namespace parlavo::fake_service::testing
