// The live stream on the light tier's real graphs and the real voice
// detector, with the recogniser's answer for one piece replaced.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>

#include "engine/transcribe/src/live_stream.hpp"
#include "engine/transcribe/src/model_package.hpp"
#include "engine/transcribe/src/transcript.hpp"
#include "tests/engine/speech_corpus.hpp"

namespace parlavo::transcribe_engine {
namespace {

const std::filesystem::path kLightTierFile = std::filesystem::path(PARLAVO_TEST_MODELS_DIR) / "parlavo-tier-light-1.0.0.gguf";

// "and mister john dashwood had then leisure to consider how | much there
// might be prudently ...": a short pause after "how", almost four seconds
// in, where a long open piece is cut while the speech goes on.
std::vector<float> librivox(std::string_view suffix) {
  for (auto& r : engine_test::librivox_recordings())
    if (r.id.ends_with(suffix)) return std::move(r.samples);
  return {};
}

// The light tier's recogniser as the stream decodes with it.
LiveStream::PieceDecoder light_decoder() {
  auto package = open_package(kLightTierFile);
  if (!package) throw std::runtime_error(package.error().message);
  auto recogniser = Recogniser::create(*package, 2);
  if (!recogniser) throw std::runtime_error(recogniser.error().message);
  return LiveStream::decoder(std::shared_ptr<const Recogniser>(std::move(*recogniser)),
                             std::make_shared<const Vocabulary>(package->vocabulary));
}

void feed_all(LiveStream& stream, const std::vector<float>& audio) {
  for (std::size_t at = 0; at < audio.size(); at += kFrameSamples) {
    ASSERT_TRUE(stream.feed(std::span(audio).subspan(at, std::min(kFrameSamples, audio.size() - at))));
  }
}

// The recogniser gives up on the audio up to a short pause (nothing, or
// only its first word): the piece cut there is not committed, its audio goes
// in front of the next piece, and the final text is the text of the whole
// audio decoded at once, as if the cut had not been made. A plausible text
// is committed at the cut.
TEST(LiveStream, APieceTheRecogniserGivesUpOnIsDecodedAgainWithTheNext) {
  const auto real = light_decoder();
  const auto audio = librivox("0870");
  ASSERT_FALSE(audio.empty());
  const auto whole = real(audio, nullptr);
  ASSERT_TRUE(whole) << whole.error().message;

  struct Case {
    const char* answer;
    std::function<std::string(const std::string&)> before_the_pause;
    bool undone;
  };
  for (const auto& c : std::vector<Case>{
           {"nothing", [](const std::string&) { return std::string(); }, true},
           {"its first word", [](const std::string& text) { return text.substr(0, text.find(' ')); }, true},
           {"its text", [](const std::string& text) { return text; }, false},
       }) {
    std::mutex mutex;
    bool whole_decoded = false;
    // Every text of audio that ends before the recording's last second (the
    // pending and settled texts of the piece before the pause, its commit)
    // is the case's answer.
    auto decoder = [&](std::span<const float> samples, const std::atomic<bool>* abandon) -> Outcome<std::string> {
      auto text = real(samples, abandon);
      std::lock_guard lock(mutex);
      whole_decoded = whole_decoded || samples.size() == audio.size();
      if (!text || samples.size() + kSampleRate > audio.size()) return text;
      return c.before_the_pause(*text);
    };
    auto detector = SpeechDetector::create();
    ASSERT_TRUE(detector) << detector.error().message;
    LiveStream stream(decoder, std::move(*detector), kDefaultCommitPauseMs);
    feed_all(stream, audio);
    ASSERT_TRUE(stream.finalize());
    const std::string text = stream.texts().text;
    EXPECT_EQ(whole_decoded, c.undone) << c.answer << ": the cut is undone only for an implausible text";
    if (c.undone) {
      EXPECT_EQ(text, *whole) << c.answer;
    } else {
      EXPECT_TRUE(text.starts_with("And Mr. John Dashwood had then leisure to consider how")) << text;
      EXPECT_TRUE(text.ends_with("in his power to do for them.")) << text;
    }
  }
}

// Once the speech has paused, the piece so far is decoded at once: the
// finalize soon after takes that text, with the whole recording's words,
// and decodes nothing more (recordings without a pause inside).
TEST(LiveStream, AFinalizeAfterTheEndOfSpeechTakesTheSettledText) {
  const auto real = light_decoder();
  for (const char* id : {"0880", "0890", "0920", "0930"}) {
    const auto audio = librivox(id);
    ASSERT_FALSE(audio.empty()) << id;
    std::atomic<int> commit_decodes = 0;
    auto decoder = [&](std::span<const float> samples, const std::atomic<bool>* abandon) {
      if (abandon == nullptr) ++commit_decodes;
      return real(samples, abandon);
    };
    auto detector = SpeechDetector::create();
    ASSERT_TRUE(detector) << detector.error().message;
    LiveStream stream(decoder, std::move(*detector), kDefaultCommitPauseMs);
    feed_all(stream, audio);
    ASSERT_TRUE(stream.finalize());
    EXPECT_EQ(commit_decodes, 0) << id;
    const auto whole = real(audio, nullptr);
    EXPECT_EQ(engine_test::normalised_words(stream.texts().text), engine_test::normalised_words(*whole))
        << id << ": " << stream.texts().text << " / " << *whole;
  }
}

}  // namespace
}  // namespace parlavo::transcribe_engine
