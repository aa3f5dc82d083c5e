// The live stream on the light tier's real graphs and the real voice
// detector, with the recogniser's answer for one piece replaced.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <mutex>

#include "engine/transcribe/src/live_stream.hpp"
#include "engine/transcribe/src/model_package.hpp"
#include "engine/transcribe/src/transcript.hpp"
#include "tests/engine/speech_corpus.hpp"

namespace parlavo::transcribe_engine {
namespace {

const std::filesystem::path kLightTierFile = std::filesystem::path(PARLAVO_TEST_MODELS_DIR) / "parlavo-tier-light-1.0.0.gguf";

// "and mister john dashwood had then leisure to consider how | much there
// might be ...": a short pause after "how", almost four seconds in, where a
// long open piece is cut while the speech goes on.
std::vector<float> dashwood() {
  for (auto& r : engine_test::librivox_recordings())
    if (r.id.ends_with("0870")) return std::move(r.samples);
  return {};
}

// The recogniser gives up on a piece cut at a short pause (nothing, or only
// its first word): the piece's audio goes in front of the next piece, so
// the final text is the text of the whole audio, as if the cut had not been
// made. A plausible text is committed at the cut, and the finalize decodes
// only the rest.
TEST(LiveStream, APieceTheRecogniserGivesUpOnIsDecodedAgainWithTheNext) {
  auto package = open_package(kLightTierFile);
  ASSERT_TRUE(package) << package.error().message;
  auto recogniser = Recogniser::create(*package, 2);
  ASSERT_TRUE(recogniser) << recogniser.error().message;
  const auto real = LiveStream::decoder(std::shared_ptr<const Recogniser>(std::move(*recogniser)),
                                        std::make_shared<const Vocabulary>(package->vocabulary));
  const auto audio = dashwood();
  ASSERT_FALSE(audio.empty());
  const auto whole = real(audio, nullptr);
  ASSERT_TRUE(whole) << whole.error().message;

  struct Case {
    const char* answer;
    std::function<std::string(const std::string&)> first_commit;
    bool undone;
  };
  for (const auto& c : std::vector<Case>{
           {"nothing", [](const std::string&) { return std::string(); }, true},
           {"its first word", [](const std::string& text) { return text.substr(0, text.find(' ')); }, true},
           {"its text", [](const std::string& text) { return text; }, false},
       }) {
    std::mutex mutex;
    std::vector<std::size_t> commits;  // samples of each piece decoded for a commit
    std::string first_text;
    auto decoder = [&](std::span<const float> samples, const std::atomic<bool>* abandon) -> Outcome<std::string> {
      auto text = real(samples, abandon);
      if (abandon != nullptr || !text) return text;  // a pending text
      std::lock_guard lock(mutex);
      commits.push_back(samples.size());
      if (commits.size() > 1) return text;
      first_text = c.first_commit(*text);
      return first_text;
    };
    auto detector = SpeechDetector::create();
    ASSERT_TRUE(detector) << detector.error().message;
    LiveStream stream(decoder, std::move(*detector), kDefaultCommitPauseMs);
    for (std::size_t at = 0; at < audio.size(); at += kFrameSamples) {
      ASSERT_TRUE(stream.feed(std::span(audio).subspan(at, std::min(kFrameSamples, audio.size() - at))));
    }
    ASSERT_TRUE(stream.finalize());
    const std::string text = stream.texts().text;

    ASSERT_EQ(commits.size(), 2U) << c.answer << ": one cut at the short pause, then the finalize";
    EXPECT_GT(commits[0], 3 * kSampleRate) << c.answer;
    EXPECT_LT(commits[0], audio.size() - kSampleRate) << c.answer;
    if (c.undone) {
      EXPECT_EQ(commits[1], audio.size()) << c.answer << ": the finalize decodes the undone piece with the rest";
      EXPECT_EQ(text, *whole) << c.answer;
    } else {
      EXPECT_EQ(commits[0] + commits[1], audio.size()) << c.answer;
      EXPECT_TRUE(text.starts_with(first_text + " ")) << c.answer << ": " << text;
    }
  }
}

}  // namespace
}  // namespace parlavo::transcribe_engine
