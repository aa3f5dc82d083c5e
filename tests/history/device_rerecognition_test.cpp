// Re-recognition in local mode on the recognition manager over the fake
// engine: the stored recording reaches the engine and its text the row.

#include <fstream>

#include "managers/history/device_recognition.hpp"
#include "managers/history/history_commands.hpp"
#include "managers/history/startup.hpp"
#include "tests/transcription/support.hpp"

namespace parlavo::history::testing {
namespace {

// Answers nullopt to every call, so the new text the test finds in the row can only have come from
// the device recogniser.
struct DecliningHosted final : HostedBatchRecognizer {
  std::optional<pipeline::TranscriptionOutput> transcribe(std::span<const float>,
                                                          const std::optional<std::string>&) override {
    return std::nullopt;  // local recognition mode
  }
};

// The prefix marks text that passed through here. An unrequested call gets an empty result, so
// "Refined: " in the row also shows that the request arrived with its requested flag set.
struct PlainPostProcessor final : PostProcessor {
  ProcessedTranscription post_process(const PostProcessRequest& request) override {
    if (!request.requested) return {};
    return {"Refined: " + request.text, "prompt-1"};
  }
};

class DeviceRerecognitionTest : public transcription::testing::ManagerTest {};

TEST_F(DeviceRerecognitionTest, TheRecordingIsRecognisedOnTheDeviceAndStored) {
  auto created = create_history_manager(data_dir(), {{}, {}, settings_, nullptr});
  ASSERT_TRUE(created) << created.error().message;
  auto& history = **created;
  {
    // The braces end the stream's life, which flushes and closes the file before the retry reads
    // it.
    std::ofstream out(history.recordings_dir() / "parlavo-1.wav", std::ios::binary);
    const std::int16_t samples[1600] = {};
    // Both helpers write the integer's bytes as they lie in memory, which gives the little-endian
    // fields of a WAV header on a little-endian host.
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 1600 samples of 2 bytes are 3200, plus a
    // 44-byte header makes 3244, so 3236 is written.
    u32(36 + sizeof samples);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(16000);
    // Bytes per second: 16000 samples of one channel at 2 bytes each. The 3200 data bytes
    // therefore last a tenth of a second.
    u32(32000);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(sizeof samples);
    out.write(reinterpret_cast<const char*>(samples), sizeof samples);
  }
  NewHistoryEntry dictation;
  dictation.file_name = "parlavo-1.wav";
  dictation.transcription_text = "old";
  dictation.post_process_requested = true;
  // Filled in so that the empty dictation_id checked below means the retry cleared it, not that it
  // was never set.
  dictation.dictation_id = "d-old";
  ASSERT_TRUE(history.save_entry(dictation));

  // The spaces around the words are deliberate input: the row is expected to hold the text without
  // them, and the post-processor to receive it already trimmed.
  write_script({{"runs", nlohmann::json::array({{{"text", "  fresh words  "}}})}});
  DecliningHosted hosted;
  RecognitionManagerDevice device(manager_ = transcription::TranscriptionManager::create(config()));
  PlainPostProcessor post;
  // The entry saved above is the first row of a new database, hence id 1.
  auto answer = commands::retry_history_entry_transcription(history, {hosted, device, post}, 1);
  ASSERT_TRUE(answer) << answer.error();

  auto connection = history.open_connection();
  auto row = connection->prepare(
      "SELECT transcription_text, post_processed_text, dictation_id, retranscribed FROM transcription_history");
  ASSERT_TRUE(row->step().value_or(false));
  EXPECT_EQ(row->text("transcription_text").value(), "fresh words");
  EXPECT_EQ(row->optional_text("post_processed_text").value(), "Refined: fresh words");
  EXPECT_FALSE(row->optional_text("dictation_id").value());
  EXPECT_EQ(row->integer("retranscribed").value(), 1);
  EXPECT_EQ(trace("transcribe_run").size(), 1u) << "the engine recognised the recording once";
}

}  // namespace
}  // namespace parlavo::history::testing
