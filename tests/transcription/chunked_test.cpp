// Chunked recognition during the recording on the fake engine: where the
// segments are cut (seen in the engine's call trace), the prompt and window
// of each segment, the tail, the joined text and language, and the ways the
// worker gives up.

#include "managers/transcription/chunked.hpp"
#include "tests/transcription/live_support.hpp"

namespace parlavo::transcription::testing {
namespace {

using ::testing::ElementsAre;

TEST(ChunkHelpers, PromptJoinAndLanguage) {
  EXPECT_EQ(chunk_prompt({}, std::nullopt), std::nullopt);
  EXPECT_EQ(chunk_prompt({}, "   "), std::nullopt);
  // A zero width space goes between "$" and "{", so the prompt holds no "${", and the control
  // character is dropped. Custom words are joined with a comma and a space.
  EXPECT_EQ(chunk_prompt({"a${b", "C\x01"}, std::nullopt), "a$\u200B{b, C");
  EXPECT_EQ(chunk_prompt({"Alpha"}, "  said before  "), "Alpha said before");
  // The previous text gives its last 400 characters; the whole prompt its last 1000.
  EXPECT_EQ(chunk_prompt({}, std::string(500, 'x') + "end"), std::string(397, 'x') + "end");
  // A hundred words of 20 characters with 99 separators make 2198 characters, and " tail" brings
  // them to 2203. The cut to 1000 takes from the front, so the previous text at the end survives.
  const std::vector<std::string> many(100, std::string(20, 'w'));
  const auto long_prompt = chunk_prompt(many, "tail");
  ASSERT_TRUE(long_prompt);
  EXPECT_EQ(long_prompt->size(), 1000U);
  EXPECT_TRUE(long_prompt->ends_with("w tail"));

  // Counted in characters: "öße" is three characters but five bytes.
  EXPECT_EQ(tail_chars("größe", 3), "öße");
  EXPECT_EQ(tail_chars("ab", 5), "ab");
  EXPECT_EQ(join_segment_texts({" one ", "", "  ", "two"}), "one two");
  EXPECT_EQ(join_segment_texts({}), "");

  using Languages = std::vector<std::optional<std::string>>;
  // Two against two: the tie goes to "en", which opens the list, although "de" is the first to
  // reach two.
  EXPECT_EQ(majority_language(Languages{"en", "de", "de", "en"}), "en");
  // A segment without a language casts no vote.
  EXPECT_EQ(majority_language(Languages{std::nullopt, "de", "en", "de"}), "de");
  EXPECT_EQ(majority_language(Languages{std::nullopt}), std::nullopt);
}

class ChunkedTest : public LiveTest {
 protected:
  void SetUp() override {
    LiveTest::SetUp();
    load_light();
    // The trace is emptied after the load, so it starts with what the worker does.
    clear_trace();
  }
  // Starts the worker and waits until it holds the engine.
  void start() {
    manager().start_chunked();
    // Zero in engine_lent_to means that no worker holds the engine.
    ASSERT_TRUE(eventually([&] { return manager().engine_lent_to().load() != 0; }));
  }
  LiveFinish finish() { return manager().finish_live(); }
};

TEST_F(ChunkedTest, SegmentsAreCutAtPausesLengthLimitsAndTheTail) {
  struct Case {
    const char* name;
    std::function<void(ChunkedTest&)> record;
    // Sample counts of the segments recognised while the recording still runs. `all_runs` holds
    // these and then the tail that the stop sends.
    std::vector<std::int64_t> cut_before_stop;
    std::vector<std::int64_t> all_runs;
    const char* cut_line;
  };
  // Samples at 16 kHz, with the pauses left out: twice 1.5 s of speech is 48000. A pause of 0.51 s
  // closes 2.52 s of speech, but one of 0.3 s is used only once the 15 s limit forces a cut.
  // Without a pause, 19.98 s (319680) splits into 240000 and 79680. The 0.9 s tail has 14400
  // samples and is filled up to 20000.
  const std::vector<Case> cases = {
      {"short speech around a pause stays one tail",
       [](ChunkedTest& t) { t.speak(1.5); t.pause(1.0); t.speak(1.5); }, {}, {48000}, nullptr},
      {"a pause closes two seconds of speech",
       [](ChunkedTest& t) { t.speak(2.52); t.pause(0.51); }, {40320}, {40320},
       "Chunked segment 1 (Silence) transcribed in 0.00s for 2.52s of audio (0.00x real-time): 15 chars, language en"},
      {"the length limit cuts at the last short pause",
       [](ChunkedTest& t) { t.speak(9.99); t.pause(0.3); t.speak(9.99); }, {159840}, {159840, 159840},
       "Chunked segment 1 (MaxLengthAtGap) transcribed in 0.00s for 9.99s of audio (0.00x real-time): 15 chars, "
       "language en"},
      {"no pause: a hard cut at fifteen seconds",
       [](ChunkedTest& t) { t.speak(19.98); }, {240000}, {240000, 79680},
       "Chunked segment 1 (MaxLengthHardCut) transcribed in 0.00s for 15.00s of audio (0.00x real-time): 15 chars, "
       "language en"},
      {"a short tail is padded to 1.25 s", [](ChunkedTest& t) { t.speak(0.9); }, {}, {20000}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    parlavo::testing::LogCapture log;
    clear_trace();
    start();
    c.record(*this);
    // With no cut expected this holds at once; otherwise it waits for the worker, which recognises
    // on its own thread.
    ASSERT_TRUE(eventually([&] { return run_lengths().size() == c.cut_before_stop.size(); }));
    EXPECT_EQ(run_lengths(), c.cut_before_stop);
    const auto finished = finish();
    const auto* output = outcome(finished);
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(run_lengths(), c.all_runs);
    std::string expected;
    // The fake engine gives the same text for each run, so the joined text also shows how many
    // segments went into it.
    for (std::size_t i = 0; i < c.all_runs.size(); ++i) expected += (i ? " " : "") + std::string("fake transcript");
    EXPECT_EQ(output->text, expected);
    EXPECT_EQ(output->language, "en");
    if (c.cut_line) {
      EXPECT_TRUE(logged(log, spdlog::level::info, c.cut_line));
    }
    // The next case can claim the single worker slot only after this worker has left it.
    ASSERT_TRUE(eventually([&] { return worker_ended(); }));
    EXPECT_TRUE(manager().is_model_loaded());
  }
}

TEST_F(ChunkedTest, EachSegmentGetsItsWindowAndThePreviousTextAsPrompt) {
  change_settings([](settings::AppSettings& s) { s.custom_words = {"Parlavo"}; });
  // The script answers the runs in order. "de" comes first and last, so it outvotes "en" in the
  // result.
  write_script({{"runs", json::array({{{"text", "first part"}, {"detected_language", "de"}},
                                      {{"text", "second"}, {"detected_language", "en"}},
                                      {{"text", "third"}, {"detected_language", "de"}}})}});
  start();
  speak(2.4);
  pause(0.6);
  speak(9.0);
  pause(0.6);
  ASSERT_TRUE(eventually([&] { return run_lengths().size() == 2; }));  // the stop appends without cutting
  // No pause follows, so this speech stays open until the stop sends it as the third segment.
  speak(1.2);
  const auto finished = finish();
  const auto* output = outcome(finished);
  ASSERT_NE(output, nullptr);
  EXPECT_EQ(output->text, "first part second third");
  EXPECT_EQ(output->language, "de");
  const auto runs = trace("transcribe_run");
  ASSERT_EQ(runs.size(), 3U);
  EXPECT_EQ(runs[0]["params"]["whisper"]["initial_prompt"], "Parlavo");
  EXPECT_EQ(runs[0]["params"]["whisper"]["audio_ctx"], 500);
  EXPECT_EQ(runs[1]["params"]["whisper"]["initial_prompt"], "Parlavo first part");
  EXPECT_EQ(runs[1]["params"]["whisper"]["audio_ctx"], 0) << runs[1];  // 9 s: the engine's full window
  // Only the text of the segment just before is carried on: "first part" is gone from the third
  // prompt, while the custom word stays in each one.
  EXPECT_EQ(runs[2]["params"]["whisper"]["initial_prompt"], "Parlavo second");
  EXPECT_EQ(runs[2]["params"]["whisper"]["audio_ctx"], 500);
}

TEST_F(ChunkedTest, LoopGuardReRunsAFastSegmentWithoutTheWindow) {
  // A hundred characters from 1.5 s of audio is about 67 a second, too fast for speech. The same
  // segment runs again, and only the second answer is kept.
  write_script({{"runs", json::array({{{"text", std::string(100, 'a')}}, {{"text", "calm"}}})}});
  start();
  speak(1.5);
  const auto finished = finish();
  ASSERT_NE(outcome(finished), nullptr);
  EXPECT_EQ(outcome(finished)->text, "calm");
  const auto runs = trace("transcribe_run");
  ASSERT_EQ(runs.size(), 2U);
  EXPECT_EQ(runs[0]["params"]["whisper"]["audio_ctx"], 500);
  // The second run carries no whisper parameters at all, so both the shortened window and the
  // prompt are gone.
  EXPECT_TRUE(runs[1]["params"]["whisper"].is_null());
}

TEST_F(ChunkedTest, AFailedSegmentStopsRecognisingAndAnswersNoResult) {
  parlavo::testing::LogCapture log;
  write_script({{"runs", json::array({{{"status", 7}}, {{"text", "never"}}})}});
  start();
  speak(2.1);
  pause(0.6);
  ASSERT_TRUE(eventually([&] { return run_lengths().size() == 1; }));
  // Twenty seconds would force a cut at 15 s if the worker were still recognising, so a run count
  // that stays at one shows that it has stopped.
  speak(20.0);
  EXPECT_TRUE(std::holds_alternative<NoLiveResult>(finish()));
  EXPECT_EQ(run_lengths().size(), 1U);
  EXPECT_TRUE(manager().is_model_loaded());  // back in the slot before the answer
  ASSERT_TRUE(manager().transcribe(silence(1.0)));
}

TEST_F(ChunkedTest, CancelDiscardsTheSegmentsWithoutAnAnswer) {
  parlavo::testing::LogCapture log;
  start();
  for (int i = 0; i < 2; ++i) {
    speak(2.1);
    pause(0.6);
  }
  ASSERT_TRUE(eventually([&] { return run_lengths().size() == 2; }));
  // Ending the feed sends a cancel to the worker instead of asking for a result. It also gives up
  // the sender, so the later finish finds nobody to ask.
  manager().end_stream_feed();
  ASSERT_TRUE(eventually([&] { return worker_ended(); }));
  EXPECT_TRUE(logged(log, spdlog::level::debug, "Chunked transcription cancelled; discarding 2 segment(s)"));
  EXPECT_TRUE(std::holds_alternative<NoLiveResult>(finish()));
  EXPECT_TRUE(manager().is_model_loaded());
}

TEST_F(ChunkedTest, OtherArchitecturesLeaveTheDictationToWholeRecognition) {
  parlavo::testing::LogCapture log;
  write_script({{"model", {{"arch", "pocketsphinx"}}}});
  // SetUp has already loaded the model with the default answers; only a new load lets the engine
  // report the scripted architecture.
  load_light();
  manager().start_chunked();
  // The worker turns the feed off once it has seen the architecture, so the speech that follows is
  // not queued for it.
  ASSERT_TRUE(eventually([&] { return !manager().live_feed()->active.load(); }));
  speak(3.0);
  EXPECT_TRUE(std::holds_alternative<NoLiveResult>(finish()));
  ASSERT_TRUE(eventually([&] { return worker_ended(); }));
  EXPECT_TRUE(trace("transcribe_run").empty());
  EXPECT_TRUE(logged(log, spdlog::level::info,
                     "Chunked transcription: model 'tier-light' is not whisper-family; using batch transcription"));
}

// A failure thrown inside the engine's reach ends the worker: the finalize
// finds the reply closed, the slot and the loan are free, and the engine is
// gone with the worker.
TEST_F(ChunkedTest, AWorkerThatFailsByThrowingFreesTheSlotAndAnswersNothing) {
  auto cfg = config();
  // Stands in for the engine call and throws instead of returning an error, which takes the worker
  // out through its exception path.
  cfg.run_engine = [](LoadedEngine&, std::span<const float>, const RunRequest&) -> Result<RunOutput> {
    throw std::out_of_range("segment index 3 out of range");
  };
  manager_ = TranscriptionManager::create(cfg);
  load_light();
  parlavo::testing::LogCapture log;
  start();
  speak(1.0);
  // One second of speech without a pause makes no cut, so the failing run happens only when the
  // stop sends the tail.
  EXPECT_TRUE(std::holds_alternative<NoLiveResult>(finish()));
  ASSERT_TRUE(eventually([&] { return manager_.use_count() == 1; }));  // the thread has logged and ended
  EXPECT_TRUE(worker_ended());
  EXPECT_FALSE(manager().is_model_loaded());
  EXPECT_TRUE(logged_part(log, spdlog::level::err, "segment index 3 out of range"));
  // A successful claim shows that the slot is free again for the next dictation.
  EXPECT_TRUE(manager().claim_live_worker("start_chunked", true));
}

// A worker that misses the deadline is reported stuck until it lets go of
// the engine; its late answer is dropped.
TEST_F(ChunkedTest, FinalizeDeadlineMarksAStuckWorker) {
  auto cfg = config();
  cfg.live_finalize_timeout = std::chrono::milliseconds(50);
  manager_ = TranscriptionManager::create(cfg);
  load_light();
  // The answer takes 400 ms against a deadline of 50 ms, so the finish gives up while the worker
  // is still inside the engine.
  write_script({{"runs", json::array({{{"delay_ms", 400}, {"text", "late"}}})}});
  parlavo::testing::LogCapture log;
  start();
  speak(1.0);
  const auto finished = finish();
  const auto* timed_out = std::get_if<LiveTimedOut>(&finished);
  ASSERT_NE(timed_out, nullptr);
  EXPECT_EQ(timed_out->message, "Timed out waiting 50ms for live transcription to finalize");
  EXPECT_TRUE(manager().worker_stuck().load());
  // While the engine is stuck, both a new stream and a whole recognition are refused.
  manager().start_stream();
  EXPECT_TRUE(logged(log, spdlog::level::err, "start_stream: engine busy in a stuck streaming worker, restart required"));
  EXPECT_FALSE(manager().transcribe(silence(1.0)));

  // Once the delayed run returns, the worker puts the engine back and the stuck mark goes; the
  // model needs no new load.
  ASSERT_TRUE(eventually([&] { return worker_ended(); }));
  EXPECT_FALSE(manager().worker_stuck().load());
  EXPECT_TRUE(manager().is_model_loaded());
  ASSERT_TRUE(manager().transcribe(silence(1.0)));
}

}  // namespace
}  // namespace parlavo::transcription::testing
