/*
 * Checks how a microphone check is judged, first through plain function calls and then through a
 * running manager. The ProbeVerdict tests give prepared metrics to judge() and sample buffers to
 * judge_probe(), so no device takes part. The MicrophoneCheck tests hand run_microphone_probe() a
 * shared manager and an executor, and wait on a future for the result its callback delivers. What
 * such a check hears is set by mic_.level and by the level of the fake endpoint, while the
 * listening time has to be in timings_ before the manager is built.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <future>

#include "fixture.hpp"
#include "managers/audio/audio_commands.hpp"
#include "runtime/executor.hpp"

namespace parlavo::recording {
namespace {

using namespace rectest;

// Metrics of speech at `dbfs` with `voiced` of its frames voiced.
pipeline::CaptureIntegrity metrics(std::optional<float> dbfs, float voiced = 1.0F) {
  pipeline::CaptureIntegrity m;
  m.captured = 2s;
  m.speech_dbfs = dbfs;
  m.voiced_fraction = voiced;
  return m;
}

TEST(ProbeVerdict, FirstMatchingRuleDecides) {
  struct Case {
    pipeline::CaptureIntegrity m;
    std::optional<float> mixer;
    ProbeOutcome outcome;
  };
  // With nothing captured, even a healthy mixer of 60 must give NothingHeard and no verdict on the
  // level.
  auto empty = metrics(std::nullopt, 0.0F);
  empty.captured = 0s;
  // The cases pin both limits and order. A mixer of 39.5 is too low and 40 is enough; -50 dBFS
  // counts as suppressed at half the frames voiced, but as too quiet at 0.7; -22 dBFS passes where
  // -20 is too hot. Silence beats a low mixer, and a mixer that could not be read leaves the
  // decision to the speech alone.
  const std::vector<Case> cases = {
      {empty, 60.0F, ProbeOutcome::NothingHeard},
      {metrics(std::nullopt, 0.0F), 20.0F, ProbeOutcome::NothingHeard},  // silence, even with a low mixer
      {metrics(-30.0F), 39.5F, ProbeOutcome::TooQuiet},
      {metrics(-30.0F), 40.0F, ProbeOutcome::Good},
      {metrics(-50.0F, 0.5F), 60.0F, ProbeOutcome::Suppressed},
      {metrics(-50.0F, 0.7F), 60.0F, ProbeOutcome::TooQuiet},
      {metrics(-44.0F, 0.1F), 60.0F, ProbeOutcome::Good},  // exactly -44 is not thin
      {metrics(-20.0F), 60.0F, ProbeOutcome::TooHot},
      {metrics(-22.0F), 60.0F, ProbeOutcome::Good},
      {metrics(-20.0F), 10.0F, ProbeOutcome::TooQuiet},  // a low mixer comes first
      {metrics(-30.0F), std::nullopt, ProbeOutcome::Good},
  };
  for (const auto& c : cases)
    EXPECT_EQ(judge(c.m, c.mixer), c.outcome) << c.m.speech_dbfs.value_or(0) << " mixer " << c.mixer.value_or(-1);
}

TEST(ProbeVerdict, KeptAudioUnder400msGivesNoVerdict) {
  LogCapture logs;
  // A frame is 480 samples, 30 ms at 16 kHz, so the two buffers hold 390 ms and 420 ms, one on
  // each side of the limit. The constant 0.03 is about -30.5 dBFS, which is neither too quiet nor
  // too hot.
  const std::vector<float> thirteen(13 * 480, 0.03F), fourteen(14 * 480, 0.03F);
  auto too_short = judge_probe(thirteen, false, "Mic", 85.3F, 5s);
  ASSERT_FALSE(too_short);
  EXPECT_EQ(error_text(too_short.error()), "too_short");
  EXPECT_TRUE(logs.has("info|parlavo_app_lib::commands::audio|microphone probe: no verdict (TooShort) | mixer 85%"));

  auto verdict = judge_probe(fourteen, false, "Mic", 95.0F, 5s);
  ASSERT_TRUE(verdict);
  EXPECT_EQ(verdict->kept_ms, 420U);
  EXPECT_EQ(verdict->outcome, ProbeOutcome::Good);
  EXPECT_FALSE(verdict->can_raise_level);
  EXPECT_TRUE(logs.has("microphone probe: audio integrity: recorded 5000ms, kept 420ms"));
  EXPECT_TRUE(logs.has("| mixer 95% | verdict Good"));

  // The audio that was just judged Good yields no verdict once the second argument is true.
  auto busy = judge_probe(fourteen, true, std::nullopt, std::nullopt, 5s);
  EXPECT_EQ(busy.error(), NoVerdictReason::Interrupted);
  EXPECT_TRUE(logs.has("no verdict (Interrupted) | mixer unreadable"));
}

TEST(ProbeVerdict, SilenceIsNothingHeardAndTheJsonKeepsItsKeyOrder) {
  // No kept audio at all is a verdict, while the 390 ms above are an error: silence has to be
  // recognised before the length is checked.
  auto silence = judge_probe({}, false, std::nullopt, std::nullopt, 5s);
  ASSERT_TRUE(silence);
  EXPECT_EQ(silence->to_json(),
            R"({"outcome":"nothing_heard","device":null,"kept_ms":0,"voiced_percent":0.0,"speech_dbfs":null,)"
            R"("mixer_percent":null,"can_raise_level":false})");
  // 50, -30.5 and 30 are exact as binary floats, so the text comparison does not depend on
  // rounding.
  MicrophoneProbe probe{ProbeOutcome::TooQuiet, "Mic", 420, 50.0F, -30.5F, 30.0F, true};
  EXPECT_EQ(probe.to_json(),
            R"({"outcome":"too_quiet","device":"Mic","kept_ms":420,"voiced_percent":50.0,"speech_dbfs":-30.5,)"
            R"("mixer_percent":30.0,"can_raise_level":true})");
}

class MicrophoneCheck : public RecordingManagerTest {
 protected:
  MicrophoneCheck() {
    timings_.probe_listen = 800ms;
    shared_ = std::make_shared<AudioRecordingManager>(services(), timings_);
  }
  // Blocks until the probe has called back. The callback refers to the local promise, so returning
  // before get() has the result would leave it dangling, and a second call would throw from
  // set_value().
  Result<MicrophoneProbe> check() {
    std::promise<Result<MicrophoneProbe>> result;
    run_microphone_probe(shared_, executor_, [&](Result<MicrophoneProbe> r) { result.set_value(std::move(r)); });
    return result.get_future().get();
  }
  // Shuts the manager down while the executor and the fixture's fakes still exist.
  void TearDown() override { shared_->shutdown(); }

  Executor executor_{Executor::Config{1, 2}};
  std::shared_ptr<AudioRecordingManager> shared_;
};

TEST_F(MicrophoneCheck, JudgesWhatTheMicrophoneDeliversAndLeavesAWarmStream) {
  mic_.level = 0.03F;  // about -30 dBFS
  auto probe = check();
  ASSERT_TRUE(probe) << probe.error().message;
  EXPECT_EQ(probe->outcome, ProbeOutcome::Good);
  EXPECT_EQ(probe->device, "2- Pipe Mic");
  EXPECT_NEAR(*probe->speech_dbfs, -30.5F, 0.5F);
  EXPECT_EQ(probe->mixer_percent, 100.0F);
  EXPECT_GT(probe->kept_ms, 200U);
  EXPECT_TRUE(shared_->is_stream_open()) << "the check opened the stream";
  EXPECT_TRUE(wait_until([&] { return !shared_->is_stream_open(); })) << "and a warm period closes it";

  // The signal stays at 0.03; only the mixer changes, and 30 lies below the limit of 40.
  endpoints_->set_level("2- Pipe Mic", 30);
  probe = check();
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->outcome, ProbeOutcome::TooQuiet);
  EXPECT_TRUE(probe->can_raise_level);

  mic_.level = 0.0F;
  // A mixer of 80 is above the limit again, so the verdict can only come from the silence.
  endpoints_->set_level("2- Pipe Mic", 80);
  probe = check();
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->outcome, ProbeOutcome::NothingHeard);
  EXPECT_FALSE(probe->speech_dbfs);
}

TEST_F(MicrophoneCheck, ADictationAlwaysWins) {
  // Outside a recording, frames reach the detector only while a check listens.
  auto detected = std::make_shared<std::atomic<int>>(0);  // the detector outlives this body
  frame_hook_ = [detected] { ++*detected; };
  ASSERT_TRUE(shared_->try_start_recording("transcribe", 0));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(check().error().message, "interrupted");
  // A check that listened would need the 800 ms set in the constructor.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 200ms) << "at once, without listening";
  EXPECT_FALSE(logs_.has("microphone probe:"));
  ASSERT_TRUE(shared_->stop_recording("transcribe", shared_->operation_generation()));

  // Taken after the recording has stopped, so a higher count later on can only come from the
  // frames of the new check.
  const int recorded = detected->load();
  std::promise<Result<MicrophoneProbe>> result;
  run_microphone_probe(shared_, executor_, [&](Result<MicrophoneProbe> r) { result.set_value(std::move(r)); });
  ASSERT_TRUE(wait_until([&] { return detected->load() > recorded; })) << "the check listens";
  ASSERT_TRUE(shared_->try_start_recording("transcribe", 0));
  EXPECT_EQ(result.get_future().get().error().message, "interrupted");
  EXPECT_TRUE(logs_.has("microphone probe: no verdict (Interrupted) | mixer 100%"));
}

TEST_F(MicrophoneCheck, AStreamThatCannotOpenIsNamed) {
  host_->remove_device("mic");
  EXPECT_EQ(check().error().message, "Failed to open the microphone stream: Failed to open recorder: No input device found");
}

}  // namespace
}  // namespace parlavo::recording
