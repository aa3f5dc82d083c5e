// The live feed and the single worker slot, finishing and ending a worker,
// and the live engine stream, on the fake engine for its answers and
// failures.

#include "managers/transcription/live_stream_worker.hpp"
#include "tests/transcription/live_support.hpp"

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
  parlavo::testing::LogCapture log;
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
  parlavo::testing::LogCapture log;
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
                  {"finalize", {{"committed", "hello  there"}, {"pending", " again "}, {"decode_cpu_ms", 1250}}}}}});
  parlavo::testing::LogCapture log;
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
  // The processor time of the stream's threads, in a line of its own: the
  // decoding thread's as the engine reports it.
  EXPECT_TRUE(logged_part(log, spdlog::level::debug, "s of processor for 0.09s streamed audio: feeding "));
  EXPECT_TRUE(logged_part(log, spdlog::level::debug, ", decoding 1.25s"));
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
    parlavo::testing::LogCapture log;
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

}  // namespace
}  // namespace parlavo::transcription::testing
