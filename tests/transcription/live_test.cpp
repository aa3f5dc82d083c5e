// The live feed and the single worker slot, finishing and ending a worker,
// and the live engine stream: on the fake engine for its answers and
// failures, and on the real engine with a LibriVox recording replayed into
// the feed.

#include "managers/transcription/live_stream_worker.hpp"
#include "tests/engine/speech_corpus.hpp"
#include "tests/transcription/live_support.hpp"
#include "tests/transcription/real_engine.hpp"

namespace parlavo::transcription::testing {
namespace {

TEST(LiveFeedTest, RoutesSpeechAndSilenceOnlyWhereAsked) {
  using audio_toolkit::make_channel;
  LiveFeed feed;
  auto [hosted, hosted_rx] = make_channel<std::vector<float>>();
  feed.attach_hosted(std::move(hosted));
  const std::vector<float> block(4, 0.5F);
  feed.push_samples(block);  // no worker: the hosted consumer still gets it
  feed.push_silence(480);

  auto [worker, worker_rx] = make_channel<std::unique_ptr<WorkerMsg>>();
  feed.worker_sender = std::move(worker);
  feed.active = true;
  feed.push_silence(480);  // the worker did not ask for silence
  feed.wants_silence = true;
  feed.push_silence(240);
  feed.push_samples(block);

  auto first = next_message(worker_rx);
  ASSERT_TRUE(first);
  EXPECT_EQ(std::get<WorkerMsg::SilentFrame>(first->body).samples, 240U);
  auto second = next_message(worker_rx);
  ASSERT_TRUE(second);
  EXPECT_EQ(std::get<WorkerMsg::Samples>(second->body).samples, block);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(hosted_rx.try_recv().value, block);

  // Detached: the worker's channel closes with the feed's sender, while the
  // hosted consumer still gets speech until it is detached too.
  EXPECT_TRUE(feed.take_sender());
  EXPECT_FALSE(feed.active.load());
  feed.push_samples(block);
  EXPECT_EQ(next_message(worker_rx), nullptr);
  EXPECT_EQ(hosted_rx.try_recv().value, block);
  feed.detach_hosted();
  feed.push_samples(block);
  EXPECT_EQ(hosted_rx.try_recv().error, audio_toolkit::RecvError::Disconnected);
}

class SlotTest : public LiveTest {};

TEST_F(SlotTest, OneWorkerAtATimeAndFinishWithoutOne) {
  engine_test::LogCapture log;
  EXPECT_TRUE(std::holds_alternative<NoLiveResult>(manager().finish_live()));
  manager().end_stream_feed();  // nothing to end

  auto first = manager().claim_live_worker("start_chunked", true);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->second, 1U);
  EXPECT_TRUE(manager().live_feed()->wants_silence.load());
  EXPECT_FALSE(manager().claim_live_worker("start_stream", false));
  EXPECT_TRUE(logged(log, spdlog::level::warn, "start_stream called while a stream worker is already active"));

  manager().end_stream_feed();
  auto cancel = next_message(first->first);
  ASSERT_TRUE(cancel);
  EXPECT_TRUE(std::holds_alternative<WorkerMsg::Cancel>(cancel->body));
  manager().end_stream_feed();  // the sender is gone: nothing more is sent
  EXPECT_EQ(next_message(first->first), nullptr);
  EXPECT_TRUE(std::holds_alternative<NoLiveResult>(manager().finish_live()));
}

TEST_F(SlotTest, WorkerWithoutAnEngineLetsFinishReturnAtOnce) {
  engine_test::LogCapture log;
  manager().start_stream();  // nothing loaded
  ASSERT_TRUE(eventually([&] { return worker_ended(); }));
  EXPECT_TRUE(std::holds_alternative<NoLiveResult>(manager().finish_live()));
  EXPECT_TRUE(logged(log, spdlog::level::info,
                     "Model '' was unloaded before the worker could begin; falling back to batch transcription"));
  // The next dictation can claim the slot again; ids are never reused.
  auto next = manager().claim_live_worker("start_chunked", true);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->second, 2U);
}

class StreamTest : public LiveTest {
 protected:
  void SetUp() override {
    LiveTest::SetUp();
    change_settings([](settings::AppSettings& s) { s.selected_language = "de"; });
  }
  void start() {
    load_light();
    clear_trace();
    manager().start_stream();
  }
};

TEST_F(StreamTest, FeedsSpeechAndAnswersCommittedThenPendingText) {
  write_script({{"stream",
                 {{"feeds", json::array({{{"committed", "hello"}, {"pending", " wor"}},
                                         {{"status", 7}},
                                         {{"committed", "hello"}, {"pending", " world"}}})},
                  {"finalize", {{"committed", "hello  there"}, {"pending", " again "}}}}}});
  engine_test::LogCapture log;
  start();
  speak(0.09);  // three blocks; the second fails
  const auto finished = manager().finish_live();
  const auto* output = outcome(finished);
  ASSERT_NE(output, nullptr);
  EXPECT_EQ(output->text, "hello there again");
  EXPECT_EQ(output->language, std::nullopt);
  EXPECT_EQ(trace("transcribe_stream_feed").size(), 3U);
  const auto begins = trace("transcribe_stream_begin");
  ASSERT_EQ(begins.size(), 1U);
  EXPECT_EQ(begins[0]["params"]["language"], "de");
  EXPECT_TRUE(begins[0]["params"]["whisper"].is_null());
  EXPECT_EQ(trace("transcribe_stream_reset").size(), 1U);  // at the worker's end
  EXPECT_TRUE(logged_part(log, spdlog::level::warn, "stream feed failed: "));
  EXPECT_TRUE(logged_part(log, spdlog::level::info, "3 frames fed, 2 text updates, 19 chars"));
  ASSERT_TRUE(eventually([&] { return worker_ended(); }));
  ASSERT_TRUE(manager().transcribe(silence(1.0)));  // the engine is back and no stream is active
}

TEST_F(StreamTest, FinalizeRightAfterTheStartAnswersTheEmptyStream) {
  start();
  const auto finished = manager().finish_live();
  ASSERT_NE(outcome(finished), nullptr);
  EXPECT_EQ(outcome(finished)->text, "");
  EXPECT_TRUE(trace("transcribe_stream_feed").empty());
}

TEST_F(StreamTest, CancelResetsTwiceAndAnswersNothing) {
  start();
  speak(0.06);
  manager().end_stream_feed();
  ASSERT_TRUE(eventually([&] { return worker_ended(); }));
  EXPECT_EQ(trace("transcribe_stream_reset").size(), 2U);
  EXPECT_TRUE(trace("transcribe_stream_finalize").empty());
  EXPECT_FALSE(manager().engine_lent_to().load());
  EXPECT_TRUE(manager().is_model_loaded());
}

TEST_F(StreamTest, NoStreamWhenTheModelCannotOrTheBeginFails) {
  struct Case {
    const char* name;
    json script;
    const char* error_prefix;
  };
  const std::vector<Case> cases = {
      {"model cannot stream", {{"model", {{"capabilities", {{"streaming", false}}}}}}, nullptr},
      {"begin refused", {{"stream", {{"begin", {{"status", 7}}}}}}, "Failed to begin stream: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_script(c.script);
    engine_test::LogCapture log;
    start();
    speak(0.06);
    EXPECT_TRUE(std::holds_alternative<NoLiveResult>(manager().finish_live()));
    ASSERT_TRUE(eventually([&] { return worker_ended(); }));
    EXPECT_TRUE(trace("transcribe_stream_feed").empty());
    if (c.error_prefix) {
      EXPECT_TRUE(logged_part(log, spdlog::level::err, c.error_prefix));
    } else {
      EXPECT_TRUE(trace("transcribe_stream_begin").empty());
    }
    EXPECT_TRUE(manager().is_model_loaded());
  }
}

// The real engine with the light tier: a LibriVox recording replayed into
// the live feed at the worker's pace gives text while it plays, and a final
// text as good as recognising the whole recording.
class RealStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto engine = make_real_engine("tier-light", PARLAVO_TEST_MODELS_DIR, PARLAVO_TRANSCRIBE_LIBRARY_PATH,
                                   PARLAVO_TEST_ENGINE_CACHE, [this](TranscriptionManagerConfig& config) {
                                     config.observe_stream = [this](const transcribe_cpp::Stream& stream,
                                                                    const transcribe_cpp::StreamUpdate& update) {
                                       std::lock_guard lock(mutex_);
                                       ++fed_;
                                       if (update.text_changed()) partials_.push_back(stream.get_text().result());
                                       fed_changed_.notify_all();
                                     };
                                   });
    ASSERT_TRUE(engine) << engine.error().message;
    engine_ = std::move(*engine);
  }
  void TearDown() override {
    if (engine_) engine_->manager->unload_model();
    ::unsetenv("TRANSCRIBE_CACHE_DIR");
  }

  // Pushes each 30 ms block once the worker has fed the one before.
  void replay(TranscriptionManager& manager, const std::vector<float>& samples) {
    std::size_t pushed = 0;
    for (std::size_t at = 0; at < samples.size(); at += kFrame) {
      const auto n = std::min(kFrame, samples.size() - at);
      manager.live_feed()->push_samples(std::span(samples).subspan(at, n));
      ++pushed;
      std::unique_lock lock(mutex_);
      ASSERT_TRUE(fed_changed_.wait_for(lock, std::chrono::seconds(10), [&] { return fed_ >= pushed; }));
    }
  }

  std::unique_ptr<RealEngine> engine_;
  std::mutex mutex_;
  std::condition_variable fed_changed_;
  std::size_t fed_ = 0;
  std::vector<std::string> partials_;
};

TEST_F(RealStreamTest, LibrivoxReplayGivesPartialTextAndAFinalTextAsGoodAsWhole) {
  auto& manager = engine_->manager;
  const auto recordings = engine_test::librivox_recordings();
  ASSERT_FALSE(recordings.empty());
  const auto& recording = recordings.front();
  ASSERT_FALSE(recording.samples.empty());

  const auto whole = manager->transcribe(recording.samples);
  ASSERT_TRUE(whole) << whole.error().message;

  manager->start_stream();
  replay(*manager, recording.samples);
  std::vector<std::string> partials;
  {
    std::lock_guard lock(mutex_);
    partials = partials_;
  }
  const auto finished = manager->finish_live();
  const auto* live = std::get_if<LiveOutcome>(&finished);
  ASSERT_NE(live, nullptr);

  const bool partial_text = std::ranges::any_of(partials, [](const std::string& p) { return !p.empty(); });
  EXPECT_TRUE(partial_text) << "no text while the recording played";
  const auto live_errors = engine_test::word_errors(recording.transcript, live->output.text);
  const auto whole_errors = engine_test::word_errors(recording.transcript, whole->text);
  EXPECT_LE(live_errors.rate(), whole_errors.rate() + 0.05)
      << "live: " << live->output.text << "\nwhole: " << whole->text << "\nreference: " << recording.transcript;
  EXPECT_TRUE(eventually([&] { return manager->active_worker().load() == 0 && manager.use_count() == 1; }));
}

}  // namespace
}  // namespace parlavo::transcription::testing
