// The recogniser on the light tier's real graphs.

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/transcribe/graph/graph_edit.hpp"
#include "engine/transcribe/src/model_package.hpp"
#include "engine/transcribe/src/recogniser.hpp"
#include "engine/transcribe/src/transcript.hpp"
#include "tests/engine/speech_corpus.hpp"

namespace parlavo::transcribe_engine {
namespace {

namespace fs = std::filesystem;

const fs::path kLightModel = fs::path(PARLAVO_TEST_MODELS_DIR) / "parlavo-tier-light-1.0.0.gguf";

std::vector<float> recording(std::string_view suffix) {
  for (auto& r : engine_test::librivox_recordings())
    if (r.id.ends_with(suffix)) return std::move(r.samples);
  return {};
}

// The model's vocabulary with another token as the stop token.
Vocabulary with_stop(const Vocabulary& vocabulary, std::uint32_t stop) {
  std::vector<std::string> pieces;
  for (std::uint32_t id = 0; id < vocabulary.size(); ++id) pieces.emplace_back(vocabulary.piece(id));
  return Vocabulary(std::move(pieces), vocabulary.bos(), stop);
}

TEST(Recogniser, GreedyDecodingIsDeterministicAndEndsAtTheStopToken) {
  auto package = open_package(kLightModel);
  ASSERT_TRUE(package) << package.error().message;
  auto recogniser = Recogniser::create(*package, 1);
  ASSERT_TRUE(recogniser) << recogniser.error().message;
  EXPECT_GT((*recogniser)->shape().layers, 0U);
  const auto audio = recording("0930");  // "he might even have been made amiable himself"
  ASSERT_FALSE(audio.empty());
  auto first = (*recogniser)->decode(audio);
  auto second = (*recogniser)->decode(audio);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(piece_text(*first, package->vocabulary), "He might even have been made amiable himself.");
  ASSERT_EQ(first->size(), second->size());
  for (std::size_t i = 0; i < first->size(); ++i) EXPECT_EQ((*first)[i].id, (*second)[i].id);
  EXPECT_LT(first->size(), token_limit(audio.size()));
}

std::vector<std::uint32_t> ids_of(const std::vector<DecodedToken>& tokens) {
  std::vector<std::uint32_t> ids;
  for (const auto& token : tokens) ids.push_back(token.id);
  return ids;
}

// The decoder's projection in the form the files store (the 8-bit table
// read by the runtime's block product) and in its float form (what a
// processor without those kernels runs): the same tokens on every
// recording of both tiers, with and without the quiet a recording ends in.
TEST(Recogniser, BothFormsOfTheProjectionGiveTheSameTokens) {
  const auto recordings = engine_test::librivox_recordings();
  ASSERT_EQ(recordings.size(), 5U);
  for (const char* tier : {"light", "strong"}) {
    auto package = open_package(fs::path(PARLAVO_TEST_MODELS_DIR) / (std::string("parlavo-tier-") + tier + "-1.0.0.gguf"));
    ASSERT_TRUE(package) << package.error().message;
    ASSERT_TRUE(model_graph::unpack_token_projection(package->decoder_graph)) << "the file's decoder is not packed";
    auto packed = Recogniser::create(*package, 1, Recogniser::Projection::AsStored);
    auto floats = Recogniser::create(*package, 1, Recogniser::Projection::Float);
    ASSERT_TRUE(packed && floats);
    for (const auto& r : recordings) {
      for (const auto& audio : {r.samples, with_closing_quiet(r.samples)}) {
        auto a = (*packed)->decode(audio);
        auto b = (*floats)->decode(audio);
        ASSERT_TRUE(a && b);
        EXPECT_FALSE(a->empty());
        EXPECT_EQ(ids_of(*a), ids_of(*b)) << tier << " " << r.id << ": " << piece_text(*a, package->vocabulary) << " / "
                                          << piece_text(*b, package->vocabulary);
      }
    }
  }
}

// A draft only spares decoder steps: whether it is an earlier decode of the
// audio's first part (as the live stream has at a pause, or mid-word), all
// of the right tokens, wrong from its first token, or wrong in the middle,
// the words are those of decoding without one, on every recording and both
// tiers (the stronger one's graphs are quantised differently). Commas may
// move: the draft's run scores a little differently.
TEST(Recogniser, ADraftGivesTheWordsOfDecodingWithoutIt) {
  const auto recordings = engine_test::librivox_recordings();
  ASSERT_EQ(recordings.size(), 5U);
  for (const char* tier : {"light", "strong"}) {
    auto package = open_package(fs::path(PARLAVO_TEST_MODELS_DIR) / (std::string("parlavo-tier-") + tier + "-1.0.0.gguf"));
    ASSERT_TRUE(package) << package.error().message;
    auto made = Recogniser::create(*package, 1);
    ASSERT_TRUE(made) << made.error().message;
    const auto& recogniser = **made;
    const auto decode = [&](std::span<const float> audio, std::span<const std::uint32_t> draft = {}) {
      auto tokens = recogniser.decode(audio, nullptr, draft);
      EXPECT_TRUE(tokens) << tokens.error().message;
      return tokens ? *tokens : std::vector<DecodedToken>{};
    };
    std::vector<std::uint32_t> previous;
    for (const auto& r : recordings) {
      const std::span<const float> audio(r.samples);
      const auto whole = ids_of(decode(audio));
      ASSERT_FALSE(whole.empty()) << tier << " " << r.id;
      const auto words = engine_test::normalised_words(piece_text(decode(audio), package->vocabulary));
      auto changed = whole;
      changed[changed.size() / 2] = changed[changed.size() / 2] == 500 ? 501 : 500;
      const std::vector<std::pair<const char*, std::vector<std::uint32_t>>> drafts{
          {"first half, closed", ids_of(decode(with_closing_quiet(audio.first(audio.size() / 2))))},
          {"first 70 %, cut mid-speech", ids_of(decode(audio.first(audio.size() * 7 / 10)))},
          {"the whole decode itself", whole},
          {"another recording's", previous},
          {"one token changed in the middle", changed},
      };
      for (const auto& [what, draft] : drafts) {
        const auto text = piece_text(decode(audio, draft), package->vocabulary);
        EXPECT_EQ(engine_test::normalised_words(text), words) << tier << " " << r.id << ", draft: " << what << ", " << text;
      }
      previous = whole;
    }
  }
}

TEST(Recogniser, ADecoderThatNeverStopsEndsAtTheTokenLimit) {
  auto package = open_package(kLightModel);
  ASSERT_TRUE(package) << package.error().message;
  // A stop token beyond the model's output layer: the decoder can never
  // pick it, so only the limit ends the decoding.
  package->vocabulary = with_stop(package->vocabulary, 1U << 20);
  auto recogniser = Recogniser::create(*package, 1);
  ASSERT_TRUE(recogniser) << recogniser.error().message;
  const auto audio = recording("0880");
  auto tokens = (*recogniser)->decode(audio);
  ASSERT_TRUE(tokens) << tokens.error().message;
  EXPECT_EQ(tokens->size(), token_limit(audio.size()));
  EXPECT_EQ(token_limit(audio.size()), (audio.size() * 6 + 15999) / 16000) << "six tokens per second of audio";
}

}  // namespace
}  // namespace parlavo::transcribe_engine
