// Batch recognition against the fake service: the WAV file and the form
// around it, the hints, the local refusals, the deadline over the whole
// call, and the failure line and count.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "hosted/transcribe_client.hpp"
#include "support.hpp"

namespace parlavo::hosted_test {
namespace {

using hosted::HostedError;
namespace tc = hosted::transcribe_client;

// The sample is multiplied by 32767, clamped to the 16-bit range and cut towards zero: 0.5 gives
// 16383.5 and so 16383, and -0.5 gives -16383. Just an input below -1.0 can reach -32768. NaN
// becomes silence.
TEST(Pcm, ClampsAndTruncates) {
  const std::pair<float, std::int16_t> cases[] = {
      {1.0f, 32767},  {-1.0f, -32767}, {1.5f, 32767}, {-1.5f, -32768}, {std::nanf(""), 0},
      {0.5f, 16383},  {-0.5f, -16383}, {0.0f, 0},
  };
  for (auto [sample, value] : cases) EXPECT_EQ(tc::to_pcm16(sample), value) << sample;
}

TEST(Wav, HeadDescribesSixteenKilohertzMono) {
  auto wav = tc::encode_wav(std::vector<float>{1.0f, -1.0f});
  // The head takes 44 bytes and two samples take 4. The RIFF size leaves out its own first 8
  // bytes, hence 40, and the byte rate is 16000 samples of 2 bytes on one channel.
  ASSERT_EQ(wav.size(), 48u);
  auto head = fake_service::parse_wav_head(wav);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->riff_size, 40u);
  EXPECT_EQ(head->data_size, 4u);
  EXPECT_EQ(head->sample_rate, 16000u);
  EXPECT_EQ(head->byte_rate, 32000u);
  EXPECT_EQ(head->channels, 1);
  EXPECT_EQ(head->bits, 16);
  EXPECT_EQ(wav.substr(44), std::string("\xff\x7f\x01\x80", 4));
}

// A started second does not count: 174,400 samples are 10.9 s, so ten seconds add 2500 ms to the
// base of 5000. With 15,999 samples nothing is added, and 300 s add 75,000 ms.
TEST(Deadline, IsFiveSecondsAndAQuarterOfTheWholeSeconds) {
  EXPECT_EQ(tc::deadline_for(174'400, std::chrono::milliseconds(5000)), std::chrono::milliseconds(7500));  // 10.9 s
  EXPECT_EQ(tc::deadline_for(15'999, std::chrono::milliseconds(5000)), std::chrono::milliseconds(5000));
  EXPECT_EQ(tc::deadline_for(4'800'000, std::chrono::milliseconds(5000)), std::chrono::milliseconds(80'000));
}

TEST(Hints, WholeWordsFirstThenUncommonPieces) {
  pipeline::WordList de = pipeline::parse_word_list("der\nhund\n");
  pipeline::WordList en;
  pipeline::WordSet common(de, en, pipeline::WordSet::Scope::All);
  const std::string long_word = std::string(30, 'x') + " " + std::string(34, 'y');  // 65 characters
  // Entries usable as they stand come first, even a common word such as "der" and a repeated
  // "Kubernetes". Entries with a comma or a tab, or over 64 characters, are split, and their
  // pieces follow. Common words are dropped from the pieces whatever their case, so
  // "der,Hund,Grafana" leaves "Grafana".
  EXPECT_EQ(tc::select_hints({"Kubernetes", "der,Hund,Grafana", "der", long_word, "  ", "a\tb", "Kubernetes"}, common),
            (std::vector<std::string>{"Kubernetes", "der", "Kubernetes", "Grafana", std::string(30, 'x'),
                                      std::string(34, 'y'), "a", "b"}));
  std::vector<std::string> many;
  for (int i = 0; i < 150; ++i) many.push_back("w" + std::to_string(i));
  // The cap of 100 keeps the earliest entries, so the order of the user's list decides which ones
  // are sent.
  auto taken = tc::select_hints(many, common);
  ASSERT_EQ(taken.size(), 100u);
  EXPECT_EQ(taken.front(), "w0");
  EXPECT_EQ(taken.back(), "w99");
  EXPECT_TRUE(tc::usable_hint(std::string(64, 'a')));
  // The limit of 64 counts characters and not bytes, so 128 bytes of two-byte letters still pass
  // and one more letter fails.
  std::string umlauts;
  for (int i = 0; i < 64; ++i) umlauts += "ä";  // 64 characters in 128 bytes
  EXPECT_TRUE(tc::usable_hint(umlauts));
  EXPECT_FALSE(tc::usable_hint(umlauts + "ä"));
}

class TranscribeTest : public HostedFixture {
 protected:
  std::vector<float> speech(std::size_t samples) { return std::vector<float>(samples, 0.25f); }
  void answer_with(int status, std::string body, Mode mode = Mode::Once) {
    fake_service::Action action;
    action.status = status;
    action.body = std::move(body);
    script_action("POST", "/v1/transcribe", action, mode);
  }
};

TEST_F(TranscribeTest, LocalModeFailsWithoutRequestLineOrCount) {
  // The context was built in hosted mode, but it reads the settings at call time, so this change
  // takes effect. The call still returns Failed, though it leaves no trace in the log or the
  // counter.
  settings_.recognition_mode = settings::RecognitionMode::Local;
  LogCapture capture;
  auto outcome = tc::transcribe(context_, speech(16'000), std::nullopt);
  EXPECT_TRUE(std::holds_alternative<tc::Failed>(outcome));
  EXPECT_TRUE(entries("/v1/transcribe").empty());
  EXPECT_TRUE(capture.lines().empty());
  EXPECT_EQ(failures_->upload_failed.load(), 0u);
}

TEST_F(TranscribeTest, LengthLimitsAreCheckedBeforeSending) {
  answer_with(200, R"({"text":"ok"})", Mode::Sticky);
  struct Case {
    std::size_t samples;
    std::optional<HostedError> refused;
  };
  // Both limits are inclusive: 3,200 samples are 200 ms and 4,800,000 are 300 s. Sixteen samples
  // make one millisecond, so the last case is 300,001 ms long.
  const Case cases[] = {
      {3'199, HostedError::audio_too_short},
      {3'200, std::nullopt},
      {4'800'000, std::nullopt},
      {4'800'016, HostedError::audio_too_long},
  };
  for (const auto& c : cases) {
    LogCapture capture;
    // The journal grows across the cases, so a request shows as a change in its length.
    const auto before = entries("/v1/transcribe").size();
    auto outcome = tc::transcribe(context_, speech(c.samples), std::nullopt);
    const bool sent = entries("/v1/transcribe").size() > before;
    EXPECT_EQ(sent, !c.refused) << c.samples;
    if (c.refused) {
      EXPECT_TRUE(std::holds_alternative<tc::Failed>(outcome));
      // The division drops the remainder: 3,199 samples are logged as 199 ms.
      const auto ms = c.samples * 1000 / 16000;
      const std::string kind(hosted::label(*c.refused));
      EXPECT_TRUE(logged(capture, "hosted recognition: refused here rather than there (" + kind + ", " +
                                      std::to_string(ms) + " ms of audio)"));
      EXPECT_TRUE(any_line_holds(capture, "(" + kind + "); recognising locally instead"));
    } else {
      EXPECT_TRUE(std::holds_alternative<tc::Recognised>(outcome)) << c.samples;
    }
  }
  // The two local refusals count as failed uploads although nothing was sent.
  EXPECT_EQ(failures_->upload_failed.load(), 2u);
}

TEST_F(TranscribeTest, FormHoldsFileLanguageHintsAndReplacedId) {
  answer_with(200, R"({"text":"the dog","dictation_id":"srv-1"})", Mode::Sticky);
  settings_.custom_words = {"Kubernetes", "der,Hund,Grafana"};
  struct Case {
    std::string language;
    std::optional<std::string> supersedes;
    std::vector<std::pair<std::string, std::string>> text_parts;
  };
  // The language part is left out for "auto" and for codes not in the plain lower-case form, and a
  // replaced id containing a line break is left out too. "der" and "Hund" are missing from the
  // hints because the fixture's German list holds them.
  const std::vector<Case> cases = {
      {"de", "old-1", {{"language", "de"}, {"context_bias", "Kubernetes"}, {"context_bias", "Grafana"},
                       {"supersedes_dictation_id", "old-1"}}},
      {"auto", std::nullopt, {{"context_bias", "Kubernetes"}, {"context_bias", "Grafana"}}},
      {"DE", std::nullopt, {{"context_bias", "Kubernetes"}, {"context_bias", "Grafana"}}},
      {"de-AT", "old\n2", {{"context_bias", "Kubernetes"}, {"context_bias", "Grafana"}}},
  };
  for (const auto& c : cases) {
    settings_.selected_language = c.language;
    // The reset empties the journal, so one request per case can be expected. The answer is loaded
    // after it.
    service_->reset();
    answer_with(200, R"({"text":"the dog","dictation_id":"srv-1"})");
    auto outcome = tc::transcribe(context_, speech(8'000), c.supersedes);
    ASSERT_TRUE(std::holds_alternative<tc::Recognised>(outcome)) << c.language;
    EXPECT_EQ(std::get<tc::Recognised>(outcome).result.dictation_id, "srv-1");
    auto sent = entries("/v1/transcribe");
    ASSERT_EQ(sent.size(), 1u);
    auto content_type = sent[0].header("Content-Type").value_or("");
    auto form = fake_service::parse_multipart(content_type, sent[0].body);
    ASSERT_TRUE(form) << form.error().message;
    EXPECT_TRUE(content_type.starts_with("multipart/form-data; boundary=parlavo"));
    // The boundary is the 7 letters of "parlavo" and 32 more characters.
    EXPECT_EQ(form->boundary.size(), 7u + 32u);
    ASSERT_FALSE(form->parts.empty());
    EXPECT_EQ(form->parts[0].name, "file");
    EXPECT_EQ(form->parts[0].filename, "dictation.wav");
    EXPECT_EQ(form->parts[0].content_type, "audio/wav");
    EXPECT_EQ(fake_service::parse_wav_head(form->parts[0].value)->samples, 8'000u);
    std::vector<std::pair<std::string, std::string>> parts;
    // Starts at 1 because the file part comes first and was checked above. The comparison includes
    // the order of the text parts.
    for (std::size_t i = 1; i < form->parts.size(); ++i) parts.emplace_back(form->parts[i].name, form->parts[i].value);
    EXPECT_EQ(parts, c.text_parts) << c.language;
  }
}

TEST_F(TranscribeTest, AnswersAndFailuresEndAsTheyShould) {
  struct Case {
    int status;
    std::string body;
    std::optional<std::string> failure;  // the label in the failure line
  };
  // Blank text ends as "empty", but a body without text ends as "unreachable", unlike a streamed
  // final, where missing text counts as empty. A redirect is not followed and fails as well.
  const Case cases[] = {
      {200, R"({"text":"the dog was here"})", std::nullopt},
      {200, R"({"text":"   "})", "empty"},
      {200, R"({"dictation_id":"x"})", "unreachable"},
      {200, R"({"text":"a","text":"b"})", "unreachable"},
      {302, "", "unreachable"},
      {400, "", "rejected"},
      {429, "", "rate_limited"},
      {503, "", "service_failed"},
  };
  std::uint32_t failures = 0;
  for (const auto& c : cases) {
    LogCapture capture;
    answer_with(c.status, c.body);
    auto outcome = tc::transcribe(context_, speech(8'000), std::nullopt);
    EXPECT_EQ(std::holds_alternative<tc::Failed>(outcome), c.failure.has_value()) << c.status << c.body;
    if (c.failure) {
      ++failures;
      EXPECT_TRUE(any_line_holds(capture, "(" + *c.failure + "); recognising locally instead")) << c.body;
    }
    // A status other than 200 gets its own log line in addition to the failure line.
    if (c.status != 200) {
      EXPECT_TRUE(logged(capture, "hosted recognition: the service answered " + std::to_string(c.status)));
    }
  }
  EXPECT_EQ(failures_->upload_failed.load(), failures);
}

TEST_F(TranscribeTest, RefusedTokenIsRenewedAndTheSameBodySentAgain) {
  ASSERT_TRUE(state_->access_token());  // issued before the rule, so refused by it
  fake_service::Action until_renewed;
  // This rule refuses the token issued above until a renewed one arrives; the rule loaded next
  // then answers the second request.
  until_renewed.until_renewed = true;
  script_action("POST", "/v1/transcribe", until_renewed);
  answer_with(200, R"({"text":"the dog"})");
  auto outcome = tc::transcribe(context_, speech(8'000), std::nullopt);
  ASSERT_TRUE(std::holds_alternative<tc::Recognised>(outcome));
  auto sent = entries("/v1/transcribe");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].body, sent[1].body);
  // An equal header means that the boundary was not drawn again, so it still fits the repeated
  // body.
  EXPECT_EQ(sent[0].header("Content-Type"), sent[1].header("Content-Type"));
}

TEST_F(TranscribeTest, DeadlineGivesTimedOutAndEndsTheRequest) {
  LogCapture capture;
  fake_service::Action held;
  held.hold = "slow";
  script_action("POST", "/v1/transcribe", held);
  // The 8,000 samples are half a second and add nothing to a deadline that counts whole seconds,
  // so the 300 ms given here are the whole of it.
  auto outcome = tc::transcribe(context_, speech(8'000), std::nullopt, {std::chrono::milliseconds(300)});
  service_->release("slow");
  EXPECT_TRUE(std::holds_alternative<tc::Failed>(outcome));
  EXPECT_TRUE(any_line_holds(capture, "(timed_out); recognising locally instead"));
  EXPECT_EQ(failures_->upload_failed.load(), 1u);
}

TEST_F(TranscribeTest, ClientLimitGivesUnreachable) {
  LogCapture capture;
  // This bounds the single request, while the deadline covers the call. Here the request limit
  // runs out first, so the failure is "unreachable" with the timeout flag set, and not
  // "timed_out".
  context_.request_limit = std::chrono::milliseconds(300);
  fake_service::Action held;
  held.hold = "slow";
  script_action("POST", "/v1/transcribe", held);
  auto outcome = tc::transcribe(context_, speech(8'000), std::nullopt);
  service_->release("slow");
  EXPECT_TRUE(std::holds_alternative<tc::Failed>(outcome));
  EXPECT_TRUE(logged(capture, "hosted recognition: the service could not be reached (timeout: true, 500 ms of audio)"));
  EXPECT_TRUE(any_line_holds(capture, "(unreachable); recognising locally instead"));
}

}  // namespace
}  // namespace parlavo::hosted_test
