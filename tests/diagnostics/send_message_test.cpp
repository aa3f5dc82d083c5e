// The support page's command: the chosen dictation and its recording, the
// order in which failures win, and what never reaches the log.

#include <gtest/gtest.h>

#include <fstream>

#include "diagnostics/support/send_message.hpp"
#include "managers/history/startup.hpp"
#include "settings/settings_store.hpp"
#include "tests/diagnostics/service_fixture.hpp"

namespace parlavo::diagnostics_test {
namespace {

using namespace diagnostics::support;

// The history manager is built with an event sink; this one reports success and drops what it is
// given.
struct NoEvents final : history::HistoryEventSink {
  Status emit(std::string_view, const nlohmann::ordered_json&) override { return {}; }
};

history::NewHistoryEntry dictation(std::string file_name, std::string raw,
                                   std::optional<std::string> post_processed = std::nullopt,
                                   std::optional<std::string> app = std::nullopt,
                                   std::optional<std::int64_t> duration_ms = std::nullopt) {
  history::NewHistoryEntry out;
  out.file_name = std::move(file_name);
  out.transcription_text = std::move(raw);
  out.post_processed_text = std::move(post_processed);
  out.app_context = std::move(app);
  out.duration_ms = duration_ms;
  return out;
}

// Settings, history and log share one data folder. The settings store is made first because the
// history manager is created with it, and a failed creation ends SetUp before `history_` is set.
class SendMessageTest : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    settings_ = std::make_shared<settings::SettingsStore>(settings::SettingsStoreConfig{data_dir(), {}});
    auto created = history::create_history_manager(data_dir(), {{}, {}, settings_, std::make_shared<NoEvents>()});
    ASSERT_TRUE(created) << created.error().message;
    history_ = *created;
  }
  // With `wav_bytes` at 0 the entry names a recording that is never written, which is how a test
  // gets a missing file. Otherwise the file is filled with the letter R: only its size matters,
  // not that it is real audio.
  history::HistoryEntry save(history::NewHistoryEntry dictation, std::size_t wav_bytes = 0) {
    if (wav_bytes > 0) {
      std::filesystem::create_directories(history_->recordings_dir());
      std::ofstream(history_->recordings_dir() / dictation.file_name, std::ios::binary) << std::string(wav_bytes, 'R');
    }
    auto saved = history_->save_entry(dictation);
    EXPECT_TRUE(saved) << saved.error().message;
    return *saved;
  }
  SendOutcome call(SendMessageRequest request) {
    return send_message({*history_, *state_, "pt_BR", "1.0.5", log_dir()}, request);
  }
  // Call only after at least one message was posted: back() on an empty journal list is undefined.
  nlohmann::json last_message() const { return nlohmann::json::parse(posts("/v1/messages").back().body); }

  std::shared_ptr<settings::SettingsStore> settings_;
  std::shared_ptr<history::HistoryManager> history_;
};

// Follows one full message to the wire: the body loses its outer spaces, "pt_BR" becomes "pt", and
// raw and cleaned text travel side by side.
TEST_F(SendMessageTest, DictationWithRecordingAndLog) {
  sign_in();
  write_log("line one\n");
  const auto entry = save(dictation("a.wav", "raw words", "Clean words.", "Editor", 1200), 1024);
  ASSERT_TRUE(call({MessageKind::support, "  help me  ", true, DictationChoice{entry.id, true}}));
  const auto sent = last_message();
  EXPECT_EQ(sent["body"], "help me");
  EXPECT_EQ(sent["locale"], "pt");
  EXPECT_EQ(sent["log"], "line one\n");
  EXPECT_EQ(sent["dictation"]["raw"], "raw words");
  EXPECT_EQ(sent["dictation"]["text"], "Clean words.");
  EXPECT_EQ(sent["dictation"]["app"], "Editor");
  EXPECT_EQ(sent["dictation"]["duration_ms"], 1200);
  // Base64 turns each started group of 3 bytes into 4 characters: 1,024 bytes make 342 groups,
  // hence 1,368.
  EXPECT_EQ(sent["dictation"]["audio"].get<std::string>().size(), 1368u);  // 1,024 bytes in Base64
}

// The processed text is used only if it is more than white space and its polish was not reverted.
// The copies are changed in memory alone, as attachment_of works from the entry it is given. The
// raw text is cut at 20,000 characters.
TEST_F(SendMessageTest, TextFallsBackToTheRawText) {
  history::HistoryEntry blank = save(dictation("b.wav", "raw", " \n "));
  EXPECT_EQ(attachment_of(blank).text, "raw");
  history::HistoryEntry reverted = blank;
  reverted.post_processed_text = "Polished";
  reverted.polish_reverted = true;
  EXPECT_EQ(attachment_of(reverted).text, "raw");
  reverted.polish_reverted = false;
  EXPECT_EQ(attachment_of(reverted).text, "Polished");
  reverted.transcription_text = std::string(20001, 'w');
  EXPECT_EQ(attachment_of(reverted).raw.size(), 20000u);
  EXPECT_FALSE(attachment_of(reverted).app);
}

// Each case has one expected label, and none may reach the service. The size limit is 8 × 1024 ×
// 1024 = 8,388,608 bytes: a recording of exactly that size is sent, one byte more is
// "audio_too_long".
TEST_F(SendMessageTest, FailuresInTheirOrderBeforeAnyRequest) {
  sign_in();
  const auto without_file = save(dictation("gone.wav", "t"));
  const auto at_limit = save(dictation("max.wav", "t"), 8'388'608);
  const auto over = save(dictation("over.wav", "t"), 8'388'609);
  const struct {
    SendMessageRequest request;
    std::string label;
  } cases[] = {
      // A vanished dictation wins over an empty body.
      {{MessageKind::support, "", false, DictationChoice{999, false}}, "dictation_gone"},
      {{MessageKind::support, "hi", false, DictationChoice{without_file.id, true}}, "audio_gone"},
      {{MessageKind::support, "hi", false, DictationChoice{over.id, true}}, "audio_too_long"},
      {{MessageKind::feedback, "   ", false, std::nullopt}, "rejected"},
  };
  // The label doubles as the failure text, which names the case that broke.
  for (const auto& c : cases) EXPECT_EQ(call(c.request), std::unexpected(c.label)) << c.label;
  EXPECT_TRUE(posts("/v1/messages").empty());
  // Has to come after the check for no posts, since this call does post.
  EXPECT_TRUE(call({MessageKind::support, "hi", false, DictationChoice{at_limit.id, true}}));
}

// The log folder is passed as a failure. Were the log opened without being asked for, that failure
// would leave a "support: the log" line; the message itself must still go out.
TEST_F(SendMessageTest, WithoutLogTheLogIsNotOpened) {
  sign_in();
  LogCapture logs;
  ASSERT_TRUE(send_message({*history_, *state_, "en", "1.0.5", fail("no folder")}, {MessageKind::support, "hi", false, {}}));
  EXPECT_FALSE(last_message().contains("log"));
  EXPECT_FALSE(last_message().contains("dictation"));
  for (const auto& line : logs.lines()) EXPECT_EQ(line.message.find("support: the log"), std::string::npos) << line.message;
}

// Goes through both a success after a refused token and a plain rejection, since either path may
// write log lines. Log and recording are attached both times, so the private content is really in
// play.
TEST_F(SendMessageTest, NeverLogsBodyTextOrToken) {
  sign_in();
  LogCapture logs;
  const auto entry = save(dictation("c.wav", "dictated secret words"), 16);
  // Refuses just the first post; the retry with a renewed token then succeeds.
  answer("/v1/messages", 401, {}, fake_service::Rule::Mode::Once);
  ASSERT_TRUE(call({MessageKind::support, "private body text", true, DictationChoice{entry.id, true}}));
  answer("/v1/messages", 400, R"({"error":"bad"})", fake_service::Rule::Mode::Once);
  EXPECT_FALSE(call({MessageKind::support, "private body text", true, DictationChoice{entry.id, true}}));
  // Read after both calls, so this is the token in use after the renewal that the 401 forced.
  const auto token = state_->access_token();
  ASSERT_TRUE(token);
  for (const auto& line : logs.lines()) {
    // The two texts are shortened to their opening words, so a log line that quotes only the
    // beginning is caught as well.
    for (const std::string& secret : {std::string("private body"), std::string("dictated secret"), *token,
                                      service_->seed_refresh_token()}) {
      EXPECT_EQ(line.message.find(secret), std::string::npos) << line.message;
    }
  }
}

}  // namespace
}  // namespace parlavo::diagnostics_test
