// The live stream on the light tier's real graphs and the real voice
// detector, with the decodes it asks for counted.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>

#include "engine/transcribe/src/live_stream.hpp"
#include "engine/transcribe/src/model_package.hpp"
#include "tests/engine/speech_corpus.hpp"

namespace parlavo::transcribe_engine {
namespace {

const std::filesystem::path kLightTierFile = std::filesystem::path(PARLAVO_TEST_MODELS_DIR) / "parlavo-tier-light-1.0.0.gguf";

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
