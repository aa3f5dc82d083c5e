// The live stream on the light tier's real graphs and the real voice
// detector, with the decodes it asks for counted.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "engine/transcribe/src/log_sink.hpp"
#include "engine/transcribe/src/live_stream.hpp"
#include "engine/transcribe/src/engine_model.hpp"
#include "engine/transcribe/src/engine_session.hpp"
#include "engine/transcribe/src/model_package.hpp"
#include "tests/engine/continuous_speech.hpp"
#include "tests/engine/speech_corpus.hpp"

namespace parlavo::transcribe_engine {
namespace {

const std::filesystem::path kLightTierFile = std::filesystem::path(PARLAVO_TEST_MODELS_DIR) / "parlavo-tier-light-1.0.0.gguf";

std::vector<float> librivox(std::string_view suffix) {
  for (auto& r : engine_test::librivox_recordings())
    if (r.id.ends_with(suffix)) return std::move(r.samples);
  return {};
}

// The light tier loaded as the engine loads it, and its recogniser as a
// stream of the engine decodes with it.
struct LightTier {
  std::shared_ptr<EngineModel> model;
  std::shared_ptr<const Vocabulary> vocabulary;
  LiveStream::PieceDecoder decoder;
};

// What the light tier writes for the reading without a pause, live.
constexpr std::string_view kContinuousReadingText =
    "And Mr. John Dashwood had then leisure to consider how much there might be prudently in his power to do for them. "
    "He was not an ill-sposed young man, unless to be rather cold-hearted and rather selfish is to be ill disposed, "
    "had he married a more amiable woman, he might have been made still more respectable than he was. "
    "He might even have been made amiable himself, had he married a more amiable woman, he might have been made still "
    "more respectable than he was. And Mr. John Dashwood had then leisure to consider how much there might be prudently "
    "in his power to do for them.";

LightTier light_tier() {
  auto model = EngineModel::load(kLightTierFile);
  if (!model) throw std::runtime_error(model.error().message);
  std::shared_ptr<const Vocabulary> vocabulary(*model, &(*model)->vocabulary());
  return {*model, vocabulary, LiveStream::decoder((*model)->recogniser())};
}

// The engine's text of a recording recognised whole, and how many tokens
// it was spelled from.
std::pair<std::string, std::size_t> whole_recording(const LightTier& tier, std::span<const float> audio) {
  EngineSession session(tier.model);
  RunRequest request;
  request.language = "en";
  if (auto ran = session.run(audio, request); !ran) throw std::runtime_error(ran.error().message);
  return {session.transcript().text, session.transcript().tokens.size()};
}

void feed_all(LiveStream& stream, const std::vector<float>& audio) {
  for (std::size_t at = 0; at < audio.size(); at += kFrameSamples) {
    ASSERT_TRUE(stream.feed(std::span(audio).subspan(at, std::min(kFrameSamples, audio.size() - at))));
  }
}

// Replays `audio` half a second at a time, each time once the decodes asked
// for are done, so it decodes alike on any machine; `step` sees the texts
// after each feed and how much audio was fed by then.
void feed_paced(LiveStream& stream, std::span<const float> audio, const std::function<void(const StreamTexts&, std::size_t)>& step) {
  for (std::size_t at = 0; at < audio.size(); at += kPendingEverySamples) {
    ASSERT_TRUE(stream.feed(audio.subspan(at, std::min(kPendingEverySamples, audio.size() - at))));
    stream.wait_until_idle();
    step(stream.texts(), std::min(at + kPendingEverySamples, audio.size()));
  }
}

// Once the speech has paused, the piece so far is decoded at once: the
// finalize soon after takes that text, the whole recording's to its commas
// and full stops, and decodes nothing more (recordings without a pause
// inside).
TEST(LiveStream, AFinalizeAfterTheEndOfSpeechTakesTheSettledText) {
  const auto tier = light_tier();
  const auto& real = tier.decoder;
  for (const char* id : {"0870", "0880", "0890", "0920", "0930"}) {
    const auto audio = librivox(id);
    ASSERT_FALSE(audio.empty()) << id;
    std::atomic<int> commit_decodes = 0;
    auto decoder = [&](std::span<const float> samples, const std::atomic<bool>* abandon, std::span<const std::uint32_t> draft,
                       std::span<const std::uint32_t> prefix) {
      if (abandon == nullptr) ++commit_decodes;
      return real(samples, abandon, draft, prefix);
    };
    auto detector = SpeechDetector::create();
    ASSERT_TRUE(detector) << detector.error().message;
    LiveStream stream(decoder, tier.vocabulary, std::move(*detector), kDefaultCommitPauseMs);
    feed_all(stream, audio);
    const auto finished = stream.finalize();
    ASSERT_TRUE(finished);
    EXPECT_GT(finished->decode_cpu_ms, 0U) << id;  // the decoding thread's processor time
    EXPECT_EQ(commit_decodes, 0) << id;
    EXPECT_EQ(stream.texts().text, whole_recording(tier, audio).first) << id;
  }
}

// The engine's messages while it lives.
class LogLines {
 public:
  LogLines() { set_log_callback(&LogLines::keep, this); }
  ~LogLines() { set_log_callback(nullptr, nullptr); }
  std::vector<std::string> containing(std::string_view part) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& line : lines_)
      if (line.find(part) != std::string::npos) out.push_back(line);
    return out;
  }

 private:
  static void keep(std::int32_t /*level*/, const char* text, void* self) {
    auto* lines = static_cast<LogLines*>(self);
    std::lock_guard lock(lines->mutex_);
    lines->lines_.emplace_back(text);
  }
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// On a slow processor the settled decode can still run when the pause has
// closed the piece and the user lets go: the finish waits for it, and the
// commit takes its text instead of decoding the piece again. Here each
// decode that is not a commit's is held until the finish has decided what
// to wait for (its debug line) or until it is given up: the settled decode
// of the piece's end is still queued or running at the finish.
TEST(LiveStream, ASettledDecodeStillRunningWhenThePieceClosesIsTheCommitsText) {
  const auto tier = light_tier();
  const auto& real = tier.decoder;
  for (const char* id : {"0880", "0930"}) {
    auto audio = librivox(id);
    ASSERT_FALSE(audio.empty()) << id;
    audio.resize(audio.size() + kSampleRate, 0.0F);  // a second of quiet: the piece closes at its pause
    std::atomic<int> commit_decodes = 0;
    LogLines log;
    auto decoder = [&](std::span<const float> samples, const std::atomic<bool>* abandon, std::span<const std::uint32_t> draft,
                       std::span<const std::uint32_t> prefix) {
      if (abandon == nullptr) {
        ++commit_decodes;
      } else {
        while (!abandon->load() && log.containing("live stream finish asked").empty())
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      return real(samples, abandon, draft, prefix);
    };
    auto detector = SpeechDetector::create();
    ASSERT_TRUE(detector) << detector.error().message;
    LiveStream stream(decoder, tier.vocabulary, std::move(*detector), kDefaultCommitPauseMs);
    feed_all(stream, audio);
    const auto finished = stream.finalize();
    ASSERT_TRUE(finished);
    EXPECT_GT(finished->decode_cpu_ms, 0U) << id;  // the decoding thread's processor time
    EXPECT_EQ(commit_decodes, 0) << id;
    EXPECT_EQ(stream.texts().text, whole_recording(tier, std::span(audio).first(audio.size() - kSampleRate)).first) << id;
    const auto finish = log.containing("live stream finish after");
    ASSERT_EQ(finish.size(), 1U) << id;
    EXPECT_NE(finish[0].find("reused the settled text"), std::string::npos) << finish[0];
  }
}

// Dictations shorter than the first cut length replayed at a pace the
// decoder keeps up with, released after their trailing quiet and as their
// speech ends (the last 0.3 s cut off): each pending decode decodes the
// whole piece, nothing is committed before the finish, no window is cut,
// and the text is the whole recording's to its commas.
TEST(LiveStream, ADictationShorterThanTheFirstCutIsDecodedWhole) {
  const auto tier = light_tier();
  for (const char* id : {"0870", "0880", "0890", "0920", "0930"}) {
    for (const bool cut_at_the_end : {false, true}) {
      auto audio = librivox(id);
      ASSERT_GT(audio.size(), kSampleRate) << id;
      ASSERT_LT(audio.size(), kFirstCutSamples) << id;
      if (cut_at_the_end) audio.resize(audio.size() - 3 * kSampleRate / 10);
      LogLines log;
      auto detector = SpeechDetector::create();
      ASSERT_TRUE(detector) << detector.error().message;
      LiveStream stream(tier.decoder, tier.vocabulary, std::move(*detector), kDefaultCommitPauseMs);
      feed_paced(stream, audio, [&](const StreamTexts& texts, std::size_t fed) {
        EXPECT_EQ(texts.committed, "") << id << " after " << fed;
      });
      ASSERT_TRUE(stream.finalize());
      EXPECT_EQ(stream.texts().text, whole_recording(tier, audio).first) << id << (cut_at_the_end ? ", cut" : "");
      EXPECT_TRUE(log.containing("live stream window from").empty()) << id;
    }
  }
}

// While a dictation is shorter than the first cut, its pending texts come
// less often as it grows: all the audio they decode adds up to less than
// six times the dictation (decoded again every half second, this dictation
// of 7.1 s was decoded for 54 s of audio), and its text is still the whole
// recording's.
TEST(LiveStream, PendingTextsOfADictationComeLessOftenAsItGrows) {
  const auto tier = light_tier();
  const auto audio = librivox("0870");
  ASSERT_LT(audio.size(), kFirstCutSamples);
  std::size_t pending_audio = 0;
  auto decoder = [&](std::span<const float> samples, const std::atomic<bool>* abandon, std::span<const std::uint32_t> draft,
                     std::span<const std::uint32_t> prefix) {
    if (abandon != nullptr) pending_audio += samples.size();
    return tier.decoder(samples, abandon, draft, prefix);
  };
  auto detector = SpeechDetector::create();
  ASSERT_TRUE(detector) << detector.error().message;
  LiveStream stream(decoder, tier.vocabulary, std::move(*detector), kDefaultCommitPauseMs);
  feed_paced(stream, audio, [](const StreamTexts&, std::size_t) {});
  ASSERT_TRUE(stream.finalize());
  EXPECT_LE(pending_audio, 6 * audio.size()) << static_cast<double>(pending_audio) / kSampleRate << " s decoded";
  EXPECT_EQ(stream.texts().text, whole_recording(tier, audio).first);
}

// Speech that goes on after a short pause, the finalize soon after: the
// settled text of the speech before the pause is the finalize's draft, so
// only what came after it is decoded step by step, and the text is the
// decode of all the audio at once, to its capitals and full stops (not two
// sentences joined).
TEST(LiveStream, SpeechAfterASettledPauseIsDecodedWithTheSettledTextAsItsDraft) {
  const auto tier = light_tier();
  const auto& real = tier.decoder;
  // Joined as they are, the silence at the end of the one and the start of
  // the other make a pause of about 0.2 s: the speech settles, the piece
  // stays open.
  for (const auto& [before, after] : {std::pair{"0880", "0930"}, std::pair{"0890", "0930"}}) {
    const auto opening = librivox(before);
    // Released as the speech ends, before it settles again.
    auto second = librivox(after);
    ASSERT_GT(second.size(), kSampleRate);
    second.resize(second.size() - 3 * kSampleRate / 10);
    auto audio = opening;
    audio.insert(audio.end(), second.begin(), second.end());
    const auto [whole, whole_tokens] = whole_recording(tier, audio);
    const auto [settled, settled_tokens] = whole_recording(tier, opening);

    LogLines log;
    auto detector = SpeechDetector::create();
    ASSERT_TRUE(detector) << detector.error().message;
    LiveStream stream(real, tier.vocabulary, std::move(*detector), kDefaultCommitPauseMs);
    feed_all(stream, opening);
    // The settled text of the speech so far shows as the pending text.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (engine_test::normalised_words(stream.texts().pending) != engine_test::normalised_words(settled)) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << before << ": " << stream.texts().pending;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    feed_all(stream, second);
    EXPECT_EQ(stream.texts().committed, "") << "the pause closed the piece";
    ASSERT_TRUE(stream.finalize());
    EXPECT_EQ(stream.texts().text, whole) << before << "+" << after;
    const auto finish = log.containing("live stream finish after");
    ASSERT_EQ(finish.size(), 1U) << before << "+" << after;
    std::size_t reused = 0;
    std::size_t tokens = 0;
    std::size_t drafted = 0;
    const auto& line = finish[0];
    ASSERT_NE(line.find("decoded the open piece"), std::string::npos) << line;
    ASSERT_EQ(std::sscanf(line.c_str() + line.find("ms, ") + 4, "%zu of its %zu tokens from the draft of %zu", &reused, &tokens,
                          &drafted),
              3)
        << line;
    EXPECT_EQ(tokens, whole_tokens) << line;
    // The draft is the text settled at the pause: all of it but its last
    // word or full stop stands, so little more than the speech after the
    // pause is decoded step by step.
    EXPECT_GT(drafted, 0U) << line;
    EXPECT_GE(reused + 2, settled_tokens) << line;
  }
}

// 35 s of speech without a pause: once it is past the first cut length,
// words are committed while it goes on, on which two decodes in a row
// agree, and never change; the window decoded is cut back behind them, so
// the finish decodes only its last few seconds.
// The text, capitals and punctuation are those of one sentence going on,
// with no more word errors than the whole recording decoded at once (cut
// into 15 s pieces at its best pauses). Replayed half a second at a time,
// each time once the decodes asked for are done, so it decodes alike on
// any machine.
TEST(LiveStream, SpeechWithoutAPauseIsCommittedWhereTwoDecodesAgree) {
  const auto tier = light_tier();
  const auto reading = engine_test::continuous_reading();
  const auto& audio = reading.samples;
  ASSERT_GT(audio.size(), 30 * kSampleRate);
  const auto whole = whole_recording(tier, audio).first;

  LogLines log;
  auto detector = SpeechDetector::create();
  ASSERT_TRUE(detector) << detector.error().message;
  LiveStream stream(tier.decoder, tier.vocabulary, std::move(*detector), kDefaultCommitPauseMs);
  std::string committed;
  std::size_t committed_at = 0;
  feed_paced(stream, audio, [&](const StreamTexts& texts, std::size_t fed) {
    EXPECT_TRUE(texts.committed.starts_with(committed)) << "committed text changed: \"" << committed << "\" to \"" << texts.committed << "\"";
    if (committed.empty() && !texts.committed.empty()) committed_at = fed;
    committed = texts.committed;
  });
  EXPECT_GE(committed_at, kFirstCutSamples) << "a piece shorter than the first cut is decoded whole";
  EXPECT_LT(committed_at, kFirstCutSamples + 2 * kSampleRate) << "words are committed within seconds past the first cut";
  ASSERT_TRUE(stream.finalize());
  const auto text = stream.texts().text;
  EXPECT_TRUE(text.starts_with(committed)) << text;
  EXPECT_EQ(text, kContinuousReadingText);
  EXPECT_LE(engine_test::word_errors(reading.transcript, text).errors, engine_test::word_errors(reading.transcript, whole).errors)
      << text << "\n" << whole;

  const auto finish = log.containing("live stream finish after");
  ASSERT_EQ(finish.size(), 1U);
  const auto& line = finish[0];
  double decoded = 0;
  double window = 0;
  ASSERT_EQ(std::sscanf(line.c_str() + line.find(": ") + 2, "%*[^0-9]%lfs of audio", &decoded), 1) << line;
  ASSERT_EQ(std::sscanf(line.c_str() + line.find("; from ") + 7, "%lfs", &window), 1) << line;
  EXPECT_GT(window, 25.0) << line;
  EXPECT_LT(decoded, 6.0) << line;
}

// Speech that goes on where no two decodes agree (a decoder that hears other
// words every time, two a second): the window is cut at the length bound
// anyway, so no decode past the first cut, the finish's included, takes
// much more than the bound's audio; the committed text only grows, and the
// finish's text goes on from it. Without a detector every frame is speech.
TEST(LiveStream, SpeechWhoseDecodesNeverAgreeIsCutAtTheLengthBound) {
  auto vocabulary = std::make_shared<const Vocabulary>(
      std::vector<std::string>{"<unk>", "<s>", "</s>", "\u2581one", "\u2581two", "\u2581three", "\u2581four", "\u2581five",
                               "\u2581six", "\u2581seven", "\u2581eight"}, 1, 2);
  std::mutex mutex;
  std::size_t calls = 0;
  std::size_t longest_past_the_first_cut = 0;
  std::size_t fed = 0;
  const auto garbled = [&](std::span<const float> audio, const std::atomic<bool>*, std::span<const std::uint32_t>,
                           std::span<const std::uint32_t> prefix) -> Outcome<std::vector<std::uint32_t>> {
    std::lock_guard lock(mutex);
    ++calls;
    if (fed > kFirstCutSamples + kSampleRate) longest_past_the_first_cut = std::max(longest_past_the_first_cut, audio.size());
    const std::size_t words = std::max<std::size_t>(1, audio.size() / (kSampleRate / 2) - std::min(audio.size() / (kSampleRate / 2), prefix.size()));
    std::vector<std::uint32_t> out;
    for (std::size_t i = 0; i < words; ++i) out.push_back(static_cast<std::uint32_t>(3 + (i + calls) % 8));
    return out;
  };
  LogLines log;
  LiveStream stream(garbled, vocabulary, nullptr, kDefaultCommitPauseMs);
  const std::vector<float> audio(14 * kSampleRate, 0.1F);
  std::string committed;
  feed_paced(stream, audio, [&](const StreamTexts& texts, std::size_t at) {
    EXPECT_TRUE(texts.committed.starts_with(committed)) << "committed text changed: \"" << committed << "\" to \"" << texts.committed << "\"";
    committed = texts.committed;
    std::lock_guard lock(mutex);
    fed = at;
  });
  EXPECT_FALSE(committed.empty());
  ASSERT_TRUE(stream.finalize());
  const std::string text = stream.texts().text;
  EXPECT_TRUE(text.starts_with(committed)) << text;
  // Two words a second: no stretch of the audio lost its words at a cut,
  // nor was heard twice.
  const auto words = static_cast<std::size_t>(std::count(text.begin(), text.end(), ' ') + 1);
  EXPECT_NEAR(static_cast<double>(words), 2.0 * static_cast<double>(audio.size()) / kSampleRate, 3.0) << text;
  EXPECT_FALSE(log.containing("cut at the length bound").empty());
  EXPECT_GT(longest_past_the_first_cut, 0U);
  EXPECT_LE(longest_past_the_first_cut, kWindowBoundSamples + kPendingEverySamples + kClosingQuietSamples);
}

}  // namespace
}  // namespace parlavo::transcribe_engine

namespace parlavo::transcribe_engine {
namespace {

// A long recording's pauses judged in steps of several frames: one
// probability per complete frame, the same within each step, and the
// pauses where judging every frame finds them (a recording with a second
// of quiet before, between and after two readings).
TEST(SpeechDetectorSteps, AStepStandsForItsFramesAndFindsTheSamePauses) {
  const auto first = librivox("0870");
  const auto second = librivox("0880");
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  std::vector<float> audio(kSampleRate, 0.0F);
  audio.insert(audio.end(), first.begin(), first.end());
  audio.resize(audio.size() + kSampleRate, 0.0F);
  const std::size_t between = audio.size() - kSampleRate / 2;
  audio.insert(audio.end(), second.begin(), second.end());
  audio.resize(audio.size() + kSampleRate + 200, 0.0F);  // and a frame left incomplete

  auto by_frame = SpeechDetector::create();
  auto in_steps = SpeechDetector::create();
  ASSERT_TRUE(by_frame && in_steps);
  std::vector<float> each;
  std::vector<float> stepped;
  ASSERT_TRUE((*by_frame)->feed(audio, each));
  ASSERT_TRUE((*in_steps)->judge_in_steps(audio, kLongAudioStepFrames, stepped));
  ASSERT_EQ(stepped.size(), audio.size() / kFrameSamples);
  ASSERT_EQ(stepped.size(), each.size());
  for (std::size_t frame = 0; frame < stepped.size(); ++frame)
    EXPECT_EQ(stepped[frame], stepped[frame - frame % kLongAudioStepFrames]) << frame;

  const auto step = static_cast<double>(kLongAudioStepFrames * kFrameSamples);
  EXPECT_NEAR(static_cast<double>(lead_in_start(stepped)), static_cast<double>(lead_in_start(each)), step);
  const std::size_t frames = stepped.size();
  const auto cut_each = pause_cut(each, kSampleRate / kFrameSamples * 2, frames - kSampleRate / kFrameSamples * 2);
  const auto cut_stepped = pause_cut(stepped, kSampleRate / kFrameSamples * 2, frames - kSampleRate / kFrameSamples * 2);
  ASSERT_TRUE(cut_each && cut_stepped);
  EXPECT_NEAR(static_cast<double>(*cut_each * kFrameSamples), static_cast<double>(between), kSampleRate / 2);
  EXPECT_NEAR(static_cast<double>(*cut_stepped * kFrameSamples), static_cast<double>(between), kSampleRate / 2);
  EXPECT_EQ(closing_cut(stepped, audio.size()).over, closing_cut(each, audio.size()).over);
}

}  // namespace
}  // namespace parlavo::transcribe_engine
