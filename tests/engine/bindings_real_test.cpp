// The bindings against the real engine library and the model files the
// model builder makes, on Debian's recordings of read speech.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "engine/bindings/api.hpp"
#include "engine/bindings/transcribe_cpp.hpp"
#include "engine/transcribe/gguf/gguf.hpp"
#include "tests/engine/speech_corpus.hpp"
#include "tests/engine/temp_dir.hpp"

namespace parlavo::transcribe_cpp {
namespace {

namespace fs = std::filesystem;
using engine_test::librivox_recordings;
using engine_test::word_errors;
using ::testing::HasSubstr;

// Exercises the recognition library through its C++ bindings, with model files of two tiers and
// recorded speech. The fixture opens the library once and the tests share it; a test loads a model
// from it, makes a session, then either runs a whole buffer or begins a stream, feeds blocks and
// finalizes it. Expected texts come from the recordings' transcripts and are compared by word
// error rate, since exact wording may vary between tiers. One test drops below the bindings and
// calls the C functions directly. Sample counts assume 16 kHz audio, so 16 samples are one
// millisecond.
fs::path model_file(const std::string& tier) { return fs::path(PARLAVO_TEST_MODELS_DIR) / ("parlavo-" + tier + "-1.0.0.gguf"); }

// The recordings are loaded on the first call and kept for the life of the process, so the
// reference returned stays valid after the call. The first id ending in the suffix wins, and an
// unknown suffix throws, which fails the test that asked.
const engine_test::Recording& recording(const std::string& suffix) {
  static const auto recordings = librivox_recordings();
  for (const auto& r : recordings)
    if (r.id.ends_with(suffix)) return r;
  throw std::runtime_error("no recording " + suffix);
}

RunParams english() {
  RunParams params;
  params.language = "en";
  return params;
}

class RealEngineTest : public ::testing::Test {
 protected:
  // The backends are initialised here, after the library opens and before a test loads a model.
  // The ASSERT comes before the dereference, so a failed open ends the setup with its error shown.
  static void SetUpTestSuite() {
    auto opened = Library::open(PARLAVO_TRANSCRIBE_LIBRARY_PATH);
    ASSERT_TRUE(opened) << opened.error().display();
    library_ = *opened;
    ASSERT_TRUE(library_->init_backends_default());
  }
  // Drops the fixture's reference when the suite ends instead of leaving it to static destruction
  // at program exit.
  static void TearDownTestSuite() { library_.reset(); }

  // The EXPECT macros are used because ASSERT needs a function returning void. The local model
  // handle goes away on return, so a caller holds only the session, which has to keep whatever it
  // needs of the model.
  static Session open(const std::string& tier) {
    auto model = Model::load(library_, model_file(tier), Backend::Auto, 0);
    EXPECT_TRUE(model) << model.error().display();
    auto session = Session::create(*model);
    EXPECT_TRUE(session) << session.error().display();
    return std::move(*session);
  }

  // Recordings joined with a second of silence after each, the joins at
  // `gaps` (in ms: where each pause starts and ends), until `at_least`
  // samples are reached.
  struct Joined {
    std::vector<float> samples;
    std::string transcript;
    std::vector<std::pair<std::int64_t, std::int64_t>> gaps;
  };
  // The size is tested only after a full pass, so the list is joined at least once, even with
  // `at_least` at 0, and the result may run well past the target. With a target above 0 the list
  // must not be empty, or the loop would never end.
  static Joined joined(const std::vector<engine_test::Recording>& recordings, std::size_t at_least = 0) {
    Joined out;
    do {
      for (const auto& r : recordings) {
        out.samples.insert(out.samples.end(), r.samples.begin(), r.samples.end());
        // The position is worked out from the total so far, so rounding down to a millisecond does
        // not add up over many joins. A first recording of 48000 samples gives a gap from 3000 to
        // 4000 ms.
        const auto gap_start = static_cast<std::int64_t>(out.samples.size() / 16);
        out.samples.resize(out.samples.size() + 16000, 0.0F);
        out.gaps.emplace_back(gap_start, gap_start + 1000);
        out.transcript += (out.transcript.empty() ? "" : " ") + r.transcript;
      }
    } while (out.samples.size() < at_least);
    return out;
  }

  static std::shared_ptr<const Library> library_;
};

std::shared_ptr<const Library> RealEngineTest::library_;

TEST_F(RealEngineTest, BothTiersLoadWithTheirNamesAndCapabilities) {
  for (const std::string tier : {"tier-light", "tier-strong"}) {
    // The CPU is asked for by name, so the backend name checked below does not depend on what Auto
    // would pick.
    auto model = Model::load(library_, model_file(tier), Backend::Cpu, 0);
    ASSERT_TRUE(model) << model.error().display();
    EXPECT_EQ((*model)->arch(), "moonshine");
    EXPECT_EQ((*model)->variant(), tier);
    EXPECT_EQ((*model)->backend_name(), "cpu");
    EXPECT_FALSE((*model)->supports(kFeatureInitialPrompt));
    auto caps = (*model)->capabilities();
    EXPECT_EQ(caps.languages, std::vector<std::string>{"en"});
    EXPECT_TRUE(caps.supports_streaming);
    EXPECT_FALSE(caps.supports_translate);
    EXPECT_FALSE(caps.supports_language_detect);
  }
  auto devices = library_->list_compute_devices(false);
  // A fatal check, because the next lines index the first device.
  ASSERT_EQ(devices.size(), 1U);
  EXPECT_EQ(devices[0].backend, "cpu");
  EXPECT_GT(devices[0].total_memory, 0U);
  EXPECT_TRUE(library_->backend_available(1));
  EXPECT_FALSE(library_->backend_available(5));
}

TEST_F(RealEngineTest, WholeRecordingGivesSentencesWordsAndTokens) {
  auto session = open("tier-light");
  const auto& speech = recording("0880");  // "he was not an ill disposed young man"
  auto result = run(session, speech.samples, english());
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_THAT(result->text, ::testing::StartsWith("He was not"));
  EXPECT_TRUE(result->text.ends_with("man.")) << result->text;
  EXPECT_EQ(result->detected_language, "en");
  EXPECT_EQ(result->timestamp_kind, TimestampKind::Word);
  ASSERT_EQ(result->segments.size(), 1U);
  EXPECT_EQ(result->segments[0].text, result->text);

  const auto duration_ms = static_cast<std::int64_t>(speech.samples.size() / 16);
  // The phrase has eight words as spoken, or seven when "ill-disposed" is written as one, so six
  // leaves a little room for the recogniser's choice.
  ASSERT_GE(result->words.size(), 6U);
  // Starting at 0 also rules out a negative start for the first word. After that each word must
  // begin at or after the end of the one before, so words may touch but not overlap.
  std::int64_t previous_end = 0;
  for (const auto& word : result->words) {
    EXPECT_GE(word.start_ms, previous_end) << word.text;
    EXPECT_GT(word.end_ms, word.start_ms) << word.text;
    // Allows the last word to end up to 10 ms past the audio.
    EXPECT_LE(word.end_ms, duration_ms + 10) << word.text;
    previous_end = word.end_ms;
  }
  EXPECT_GE(result->tokens.size(), result->words.size()) << "a word is one token or more";
  EXPECT_EQ(result->timings.audio_ms, duration_ms);
  EXPECT_GT(result->timings.compute_us, 0);
}

// A recording that opens with seconds of quiet (a user who waits before
// speaking, with or without a microphone's faint hiss): the recogniser,
// given it all, stops at once with no text; the words come out as without
// the quiet, timed from the recording's start. (A word can change: on
// 0880 the strong tier reads "ill-disposed" or "old-sposed" as the quiet
// around it changes by a few hundred milliseconds.)
TEST_F(RealEngineTest, WholeRecordingAfterLongQuietGivesItsWords) {
  struct Quiet {
    const char* what;
    std::size_t ms;
    float hiss;  // peak of the noise
  };
  // Each recording is first run alone to get a baseline from the same session, then again behind
  // each kind of quiet, so the quiet is the only thing that differs.
  for (const std::string tier : {"tier-light", "tier-strong"}) {
    auto session = open(tier);
    for (const char* id : {"0880", "0930"}) {
      const auto& speech = recording(id);
      auto alone = run(session, speech.samples, english());
      ASSERT_TRUE(alone) << alone.error().display();
      for (const auto& quiet : {Quiet{"silence", 2000, 0.0F}, Quiet{"hiss", 3000, 0.001F}}) {
        std::vector<float> audio(quiet.ms * 16);
        // The fixed seed gives the same noise on each run and for each recording, so a failure can
        // be repeated.
        std::uint32_t seed = 1;
        for (auto& sample : audio) {
          // A linear congruential generator that relies on unsigned arithmetic wrapping at 32
          // bits. From seed 1 the first step gives 1103527590.
          seed = seed * 1103515245U + 12345U;
          // Fifteen bits of the seed are scaled to the range from -1 up to just below 1, then to
          // the peak. The first value is 16838, which becomes about 0.028, or 0.000028 with a peak
          // of 0.001. A peak of 0 gives plain silence.
          sample = (static_cast<float>(seed >> 16 & 0x7fff) / 16384.0F - 1.0F) * quiet.hiss;
        }
        audio.insert(audio.end(), speech.samples.begin(), speech.samples.end());
        auto result = run(session, audio, english());
        ASSERT_TRUE(result) << result.error().display();
        const auto context = tier + " " + id + " after " + quiet.what;
        // Compared with the run without quiet, not with a fixed bar, so errors the tier makes
        // anyway do not count. Two more are allowed for words that change with the quiet.
        EXPECT_LE(word_errors(speech.transcript, result->text).errors, word_errors(speech.transcript, alone->text).errors + 2)
            << context << ": " << result->text << "; alone: " << alone->text;
        ASSERT_FALSE(result->words.empty()) << context;
        // Shows that times count from the start of the whole buffer: after 2000 ms of silence the
        // first word must start at 1500 ms or later, while a time counted from the speech would be
        // near 0.
        EXPECT_GE(result->words.front().start_ms, static_cast<std::int64_t>(quiet.ms) - 500) << context;
      }
    }
  }
}

// Over two minutes of speech (the five recordings joined with pauses of a
// second, over and over): cut into pieces only inside the pauses, and
// recognised as well as the recordings one by one.
TEST_F(RealEngineTest, LongRecordingIsCutAtPausesAndKeepsItsAccuracy) {
  // The target is 1920000 samples, pauses included, so the audio lasts at least 120 s.
  const auto audio = joined(librivox_recordings(), 120 * 16000);
  const std::map<std::string, double> bars{{"tier-light", 0.06}, {"tier-strong", 0.045}};
  for (const auto& [tier, bar] : bars) {
    auto session = open(tier);
    auto result = run(session, audio.samples, english());
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_LE(word_errors(audio.transcript, result->text).rate(), bar) << tier << ": " << result->text;
    // A loose lower bound: 120 s cut into full pieces of 15 s would already make 8.
    ASSERT_GE(result->segments.size(), 6U) << "no piece is longer than 15 s";
    // Starts at the second piece, because the first begins with the audio and not at a cut. Both
    // ends of a pause count as inside it.
    for (std::size_t i = 1; i < result->segments.size(); ++i) {
      const auto cut = result->segments[i].start_ms;
      const bool in_a_pause = std::ranges::any_of(audio.gaps, [&](const auto& gap) { return cut >= gap.first && cut <= gap.second; });
      EXPECT_TRUE(in_a_pause) << tier << ": piece " << i << " starts at " << cut << " ms, not in a pause";
    }
  }
}

// Three recordings replayed in 30 ms blocks at the pace of speech: pending
// text shows up while they play, text is committed at the pauses, each
// commit keeps the text committed before it, and the final text is as good
// as the whole run's.
TEST_F(RealEngineTest, StreamAtSpeakingPaceCommitsPiecesAndEndsAsGoodAsAWholeRun) {
  const auto recordings = librivox_recordings();
  const auto audio = joined({recordings[1], recordings[2], recordings[4]});
  auto session = open("tier-light");
  auto whole = run(session, audio.samples, english());
  ASSERT_TRUE(whole) << whole.error().display();

  auto stream = Stream::begin(session, english());
  ASSERT_TRUE(stream) << stream.error().display();
  std::vector<std::string> committed_seen;
  bool pending_seen = false;
  std::uint32_t last_revision = 0;
  // Deadlines are counted from this one start, not from the end of each feed. A feed that takes
  // longer than 30 ms is followed by blocks sent without waiting until the stream has caught up
  // with the clock.
  auto next_block = std::chrono::steady_clock::now();
  for (std::size_t at = 0; at < audio.samples.size(); at += 480) {
    std::this_thread::sleep_until(next_block);
    next_block += std::chrono::milliseconds(30);
    // The last block is cut to what remains, so the feed never reads past the end of the samples.
    auto update = stream->feed(audio.samples.data() + at, std::min<std::size_t>(480, audio.samples.size() - at));
    ASSERT_TRUE(update) << update.error().display();
    EXPECT_GE(update->revision, last_revision);
    last_revision = update->revision;
    // Audio received is either committed or still buffered, with nothing lost between the two.
    // This must hold after each feed, also when the text has not changed.
    EXPECT_EQ(update->buffered, static_cast<std::uint64_t>(update->input_received - update->committed_audio));
    if (!update->text_changed()) continue;
    auto text = stream->get_text();
    pending_seen = pending_seen || !text.pending.empty();
    // Only changes of the committed text are kept, so the list holds one entry per commit and can
    // be checked in order below.
    if (update->committed_changed) committed_seen.push_back(text.committed);
  }
  EXPECT_TRUE(pending_seen) << "no pending text while the recordings played";
  ASSERT_GE(committed_seen.size(), 2U) << "the first two recordings end in a pause each";
  EXPECT_THAT(committed_seen[0], ::testing::StartsWith("He was not"));
  // The word belongs to speech after the first pause, so finding it here would mean that the first
  // commit reached over that pause.
  EXPECT_THAT(committed_seen[0], ::testing::Not(HasSubstr("selfish")));
  for (std::size_t i = 1; i < committed_seen.size(); ++i) {
    // The added space means that each commit must append at least a separator to the text before
    // it, not merely repeat it or extend its last word.
    EXPECT_THAT(committed_seen[i], ::testing::StartsWith(committed_seen[i - 1] + " ")) << "commit " << i;
  }

  auto last = stream->finalize();
  ASSERT_TRUE(last) << last.error().display();
  // Finalizing must commit the audio still buffered, which is why no pending text may be left
  // afterwards.
  EXPECT_EQ(last->committed_audio, last->input_received);
  auto text = stream->get_text();
  EXPECT_EQ(text.pending, "");
  EXPECT_THAT(text.result(), ::testing::StartsWith(committed_seen.back()));
  // The whole run over the same audio sets the bar, with two points of slack: if it scores 0.03,
  // the stream may reach 0.05.
  EXPECT_LE(word_errors(audio.transcript, text.result()).rate(), word_errors(audio.transcript, whole->text).rate() + 0.02)
      << "stream: " << text.result() << "\nwhole: " << whole->text;
}

// A stream fed faster than it decodes still ends with every piece's text.
TEST_F(RealEngineTest, StreamFedAtOnceEndsWithTheWholeText) {
  const auto audio = joined(librivox_recordings());
  auto session = open("tier-light");
  auto stream = Stream::begin(session, english());
  ASSERT_TRUE(stream) << stream.error().display();
  // Blocks of 4800 samples, 300 ms each, go in without sleeping, so the feeding does not wait for
  // the pace of speech.
  for (std::size_t at = 0; at < audio.samples.size(); at += 4800) {
    auto update = stream->feed(audio.samples.data() + at, std::min<std::size_t>(4800, audio.samples.size() - at));
    ASSERT_TRUE(update) << update.error().display();
  }
  auto last = stream->finalize();
  ASSERT_TRUE(last) << last.error().display();
  EXPECT_EQ(last->committed_audio, last->input_received);
  EXPECT_LE(word_errors(audio.transcript, stream->get_text().result()).rate(), 0.06) << stream->get_text().result();
}

TEST_F(RealEngineTest, RequestsTheModelCannotServe) {
  auto session = open("tier-light");
  const std::vector<float> audio(16000, 0.0F);
  RunParams german;
  german.language = "de";
  auto refused = run(session, audio, german);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "unsupported request: run: unsupported language (status 10)");
  // Starts from the accepted language, so the task is the only thing left to refuse.
  RunParams translate = english();
  translate.task = 1;
  translate.target_language = "en";
  refused = run(session, audio, translate);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "unsupported request: run: unsupported task (status 11)");

  // A language with a region is accepted where "de" was refused. The audio is silence, which is a
  // success with empty text and no segments, not an error.
  RunParams regional;
  regional.language = "en-US";
  auto accepted = run(session, audio, regional);
  ASSERT_TRUE(accepted) << accepted.error().display();
  EXPECT_EQ(accepted->text, "") << "silence says nothing";
  EXPECT_TRUE(accepted->segments.empty());
  // No samples at all is also a success, and the language is reported even though the parameters
  // name none.
  auto empty = run(session, std::span<const float>{}, RunParams{});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->detected_language, "en");

  // A backend asked for by name must fail when it cannot be used, not fall back to the CPU.
  auto on_gpu = Model::load(library_, model_file("tier-light"), Backend::Cuda, 0);
  ASSERT_FALSE(on_gpu);
  EXPECT_EQ(on_gpu.error().message, "load " + model_file("tier-light").string() + ": backend error (status 8)");
}

TEST_F(RealEngineTest, FilesThatAreNotModels) {
  const engine_test::TempDir temp;
  const auto& dir = temp.path();
  // The temporary stream closes at the end of the statement, so the text is on the disk before the
  // load below reads it.
  std::ofstream(dir / "text.gguf") << "plain text";
  ASSERT_TRUE(gguf::write_file(dir / "whisper.gguf", {{"general.architecture", gguf::Value::string("whisper")}}, {}));
  struct Case {
    fs::path file;
    ErrorKind kind;
    std::string status;
  };
  // The cases get further one by one: no file, a file that is not GGUF, then a well-formed GGUF
  // file naming an architecture the engine does not take. Each must keep its own status, although
  // the last two share an error kind.
  for (const auto& c : {Case{dir / "missing.gguf", ErrorKind::ModelFileNotFound, "file not found (status 3)"},
                        Case{dir / "text.gguf", ErrorKind::ModelLoadFailed, "invalid model file (status 4)"},
                        Case{dir / "whisper.gguf", ErrorKind::ModelLoadFailed, "unsupported model architecture (status 5)"}}) {
    auto model = Model::load(library_, c.file, Backend::Auto, 0);
    ASSERT_FALSE(model) << c.file;
    EXPECT_EQ(model.error().kind, c.kind);
    EXPECT_EQ(model.error().message, "load " + c.file.string() + ": " + c.status);
  }
}

// The engine's C interface itself, below what the bindings ever send.
TEST_F(RealEngineTest, CInterfaceRefusesBadRecordsAndStates) {
  const auto& api = library_->api();
  auto load_params = prepared<transcribe_model_load_params>(api.transcribe_model_load_params_init);
  transcribe_model* model = nullptr;
  ASSERT_EQ(api.transcribe_model_load_file(model_file("tier-light").c_str(), &load_params, &model), 0);
  auto session_params = prepared<transcribe_session_params>(api.transcribe_session_params_init);
  transcribe_session* session = nullptr;
  ASSERT_EQ(api.transcribe_session_init(model, &session_params, &session), 0);

  auto run_params = prepared<transcribe_run_params>(api.transcribe_run_params_init);
  const std::vector<float> audio(1600, 0.0F);
  auto short_record = run_params;
  // Stands for a caller whose record is shorter than the library expects. The change is made on a
  // copy, so `run_params` stays valid for the calls below.
  short_record.struct_size -= 8;
  EXPECT_EQ(api.transcribe_run(session, audio.data(), 1600, &short_record), TRANSCRIBE_ERR_ABI_STRUCT_SIZE);
  EXPECT_EQ(api.transcribe_run(session, nullptr, 1600, &run_params), TRANSCRIBE_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(api.transcribe_run(session, audio.data(), -1, &run_params), TRANSCRIBE_ERR_INVALID_ARGUMENT);
  // The refused calls must leave the session usable, so a correct run on it still succeeds.
  ASSERT_EQ(api.transcribe_run(session, audio.data(), 1600, &run_params), 0);
  auto segment = prepared<transcribe_segment>(api.transcribe_segment_init);
  EXPECT_EQ(api.transcribe_get_segment(session, 0, &segment), TRANSCRIBE_ERR_INVALID_ARGUMENT) << "silence has no segment";

  auto update = prepared<transcribe_stream_update>(api.transcribe_stream_update_init);
  // Feeding before a stream has begun is a wrong state, not a bad argument.
  EXPECT_EQ(api.transcribe_stream_feed(session, audio.data(), 1600, &update), TRANSCRIBE_ERR_INVALID_STATE);
  auto stream_params = prepared<transcribe_stream_params>(api.transcribe_stream_params_init);
  ASSERT_EQ(api.transcribe_stream_begin(session, &run_params, &stream_params), 0);
  // While a stream is active the session takes neither a second begin nor a whole run, and these
  // refusals must not disturb the stream, as the next feed shows.
  EXPECT_EQ(api.transcribe_stream_begin(session, &run_params, &stream_params), TRANSCRIBE_ERR_INVALID_STATE);
  EXPECT_EQ(api.transcribe_run(session, audio.data(), 1600, &run_params), TRANSCRIBE_ERR_INVALID_STATE);
  EXPECT_EQ(api.transcribe_stream_feed(session, audio.data(), 1600, &update), 0);
  // 1600 samples at 16 per millisecond; the feed refused before the stream began is not counted.
  EXPECT_EQ(update.input_received_ms, 100);
  // The reset ends the stream without finalizing it, and the session can then do whole runs again.
  EXPECT_EQ(api.transcribe_stream_reset(session), 0);
  EXPECT_EQ(api.transcribe_run(session, audio.data(), 1600, &run_params), 0);

  EXPECT_EQ(api.transcribe_status_string(19), nullptr);
  EXPECT_STREQ(api.transcribe_version(), "0.1.3");
  // The session was made from the model, so it is freed first.
  api.transcribe_session_free(session);
  api.transcribe_model_free(model);
}

// Word error rates on the five librivox recordings (lower case, punctuation
// dropped): at most 6 % for the light tier and 4.5 % for the strong one.
TEST_F(RealEngineTest, WordErrorRateOfBothTiers) {
  const auto recordings = librivox_recordings();
  ASSERT_EQ(recordings.size(), 5U);
  std::map<std::string, double> rates;
  for (const std::string tier : {"tier-light", "tier-strong"}) {
    auto session = open(tier);
    engine_test::WordErrors total;
    for (const auto& r : recordings) {
      auto result = run(session, r.samples, english());
      ASSERT_TRUE(result) << result.error().display();
      // Counts are added up over the recordings and one rate is taken at the end, so a long
      // recording weighs more than a short one. Two errors in 50 words and none in 10 make 2 in
      // 60, about 3.3 %, not the mean of 2 %.
      total += word_errors(r.transcript, result->text);
    }
    rates[tier] = total.rate();
    // Puts the measured rate in the test report, so it can be read even when the test passes.
    RecordProperty(tier + "_wer", std::to_string(total.rate()));
  }
  EXPECT_LE(rates["tier-light"], 0.06);
  EXPECT_LE(rates["tier-strong"], 0.045);
  // Besides its own bar, the strong tier may not do worse than the light one on the same
  // recordings.
  EXPECT_LE(rates["tier-strong"], rates["tier-light"]);
}

}  // namespace
}  // namespace parlavo::transcribe_cpp
