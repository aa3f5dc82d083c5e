// The live stream worker on the real engine library with the light tier.

#include <chrono>
#include <thread>

#include "managers/transcription/live_stream_worker.hpp"
#include "tests/engine/speech_corpus.hpp"
#include "tests/transcription/live_support.hpp"
#include "tests/transcription/real_engine.hpp"

namespace parlavo::transcription::testing {
namespace {

// The real engine with the light tier: a LibriVox recording replayed into
// the live feed in 30 ms blocks at the pace of speech gives text while it
// plays, and a final text as good as recognising the whole recording.
class RealStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto engine = make_real_engine("tier-light", PARLAVO_TEST_MODELS_DIR, PARLAVO_TRANSCRIBE_LIBRARY_PATH,
                                   [this](TranscriptionManagerConfig& config) {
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
  }

  // Pushes a 30 ms block every 30 ms, each once the worker has fed the one
  // before.
  void replay(TranscriptionManager& manager, const std::vector<float>& samples) {
    std::size_t pushed = 0;
    auto next_block = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at < samples.size(); at += kFrame) {
      std::this_thread::sleep_until(next_block);
      next_block += std::chrono::milliseconds(30);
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
  EXPECT_LE(live_errors.rate(), whole_errors.rate() + 0.02)
      << "live: " << live->output.text << "\nwhole: " << whole->text << "\nreference: " << recording.transcript;
  EXPECT_TRUE(eventually([&] { return manager->active_worker().load() == 0 && manager.use_count() == 1; }));
}

}  // namespace
}  // namespace parlavo::transcription::testing
