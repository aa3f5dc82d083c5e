/*
 * Drives the recording manager against a scripted audio host and checks what a start, stop, cancel
 * or stream close leaves behind, through returned values, state queries and log lines. A typical
 * dictation calls try_start_recording, then stop_recording with the same binding and the current
 * operation_generation(). The microphone stream outlives the recording for a warm period, so
 * several tests go on to watch is_stream_open() after the samples are back. A test that changes
 * timings_ does so before its first manager() call, because the manager is constructed from them.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "fixture.hpp"

namespace parlavo::recording {
namespace {

using namespace rectest;

TEST(PadShortRecording, PadsOnlyRecordingsUnderOneSecond) {
  // Pairs of input and expected length. An empty recording stays empty instead of turning into
  // silence, while 1 and 15999 both grow to 20000, past the 16000 limit and not just up to it. At
  // exactly 16000 nothing is added.
  const std::vector<std::pair<std::size_t, std::size_t>> cases = {{0, 0}, {1, 20000}, {15999, 20000}, {16000, 16000}};
  for (auto [in, out] : cases) {
    auto padded = pad_short_recording(audio_toolkit::Samples(in, 0.5F));
    EXPECT_EQ(padded.size(), out) << in;
    // With a single sample it is plain where the padding goes: the sample keeps index 0 and zeros
    // follow it up to the end.
    if (in == 1) {
      EXPECT_EQ(padded[0], 0.5F);
      EXPECT_EQ(padded[1], 0.0F);
      EXPECT_EQ(padded.back(), 0.0F);
    }
  }
}

// A failed start is told by what the audio system said, never by the words
// of its message: a refused device, a missing one, one that does not answer.
TEST_F(RecordingManagerTest, AFailedStartCarriesTheKindTheAudioSystemReported) {
  // One round of the loop below: script changes the host after a working microphone is in place,
  // and kind is what the failed start must then carry.
  struct Case {
    const char* name;
    std::function<void(FakeHost&)> script;
    StartFailure kind;
  };
  const Case cases[] = {
      {"access refused",
       [](FakeHost& host) {
         host.update_device("mic", [](auto& d) { d.build_error = audio_io::AudioError::permission_denied("refused"); });
       },
       StartFailure::PermissionDenied},
      {"device gone while building",
       [](FakeHost& host) {
         host.update_device("mic", [](auto& d) { d.build_error = audio_io::AudioError::device_not_available(); });
       },
       StartFailure::NoMicrophone},
      {"no device at all", [](FakeHost& host) { host.remove_device("mic"); }, StartFailure::NoMicrophone},
      // A text that reads like a refusal is still only a failure.
      {"backend failure",
       [](FakeHost& host) {
         host.update_device("mic", [](auto& d) { d.build_error = audio_io::AudioError::backend("access is denied"); });
       },
       StartFailure::RecordingFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh microphone for each case (the host itself stays: the
    // fixture's microphone thread delivers into it).
    if (manager_) manager_->shutdown();
    // The old manager is shut down before it is dropped. With the pointer empty, manager() builds
    // a new one, so no case goes on with a manager that was already shut down.
    manager_.reset();
    // Removing and adding the microphone again gets rid of the build_error set by the case before.
    // After the "no device at all" case there is nothing to remove, and the host has to accept
    // that.
    host_->remove_device("mic");
    host_->add_device(capture_device("mic", "2- Pipe Mic"));
    host_->set_default(audio_io::DataFlow::Capture, "mic");
    c.script(*host_);
    auto started = manager().try_start_recording("transcribe", 0);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().kind, c.kind) << started.error().message;
  }
}

TEST_F(RecordingManagerTest, ADictationRecordsAndHandsBackItsSamples) {
  auto& m = manager();
  ASSERT_TRUE(m.try_start_recording("transcribe", 0));
  EXPECT_TRUE(m.is_recording());
  EXPECT_EQ(m.recording_state(), (RecordingState{RecordingState::Kind::Recording, "transcribe"}));
  EXPECT_EQ(m.try_start_recording("transcribe", 0).error().message, "Already recording");
  // Both clock readings lie inside the recording, one after the start returned and one before the
  // stop is called. Their difference is therefore a lower bound, and the manager's own duration
  // can be compared with it without a tolerance.
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(wait_until([&] { return fed_.load() > 16000; }));
  const auto recorded_for = std::chrono::steady_clock::now() - started;
  // A stop for a binding that does not own the recording returns nothing and leaves the recording
  // running, which is why the matching stop on the next line still gets the samples.
  EXPECT_FALSE(m.stop_recording("other_binding", m.operation_generation())) << "another binding stops nothing";
  auto samples = m.stop_recording("transcribe", m.operation_generation());
  ASSERT_TRUE(samples);
  EXPECT_GT(samples->size(), 16000U);
  // Silence of the right length would pass the size check as well, so the signal level is checked
  // too.
  EXPECT_GT(audio_test::rms(*samples), 0.01) << "what the microphone delivered is in it";
  EXPECT_FALSE(m.is_recording());
  EXPECT_GE(*m.last_recording_duration(), recorded_for);
  EXPECT_TRUE(logs_.has("Recording started for binding transcribe"));
  EXPECT_TRUE(logs_.has("Microphone stream initialized in"));
}

TEST_F(RecordingManagerTest, TheExtraBufferKeepsRecordingAndACancelEndsIt) {
  change_settings([](auto& s) { s.extra_recording_buffer_ms = 600; });
  auto& m = manager();
  ASSERT_TRUE(m.try_start_recording("transcribe", 0));
  // Read before the stop thread runs, so the stop belongs to the operation that the cancel below
  // ends.
  const auto generation = m.operation_generation();
  // The stop blocks for the length of the extra buffer, so it needs a thread of its own while this
  // one cancels.
  auto stopped = std::async(std::launch::async, [&] { return m.stop_recording("transcribe", generation); });
  // Without this wait the cancel could arrive before the stop has begun and would then end a plain
  // recording instead of a running buffer.
  ASSERT_TRUE(wait_until([&] { return m.recording_state().kind == RecordingState::Kind::Stopping; }));
  EXPECT_EQ(m.try_start_recording("transcribe", 0).error().message, "Already recording");
  const auto cancelled_at = std::chrono::steady_clock::now();
  m.cancel_current_operation();
  // get() returns only when the stop has returned, so the time checked next includes the whole end
  // of the stop. Under 300 ms out of a 600 ms buffer means the sleep was cut short.
  EXPECT_FALSE(stopped.get());
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 300ms) << "the buffer ends within a slice";
  EXPECT_TRUE(logs_.has("Extra recording buffer: sleeping 600ms before stopping"));
  EXPECT_TRUE(logs_.has("Cancellation requested while recording is stopping"));
  EXPECT_TRUE(logs_.has("Recording stop cancelled during extra buffer"));
  EXPECT_FALSE(m.is_recording());
}

TEST_F(RecordingManagerTest, ACancelDropsTheRecordingAndKeepsTheStreamWarm) {
  auto& m = manager();
  ASSERT_TRUE(m.try_start_recording("transcribe", 0));
  // Taken before the cancel, so the stop below is a late one for an operation that has already
  // ended. It must hand back nothing, and no duration is kept either.
  const auto generation = m.operation_generation();
  m.cancel_current_operation();
  EXPECT_FALSE(m.is_recording());
  EXPECT_FALSE(m.stop_recording("transcribe", generation));
  EXPECT_FALSE(m.last_recording_duration());
  EXPECT_TRUE(m.is_stream_open());
  EXPECT_TRUE(wait_until([&] { return !m.is_stream_open(); })) << "the warm period closes it";
}

// Linux lists one entry per thread of the process in this directory. The number includes threads
// that have nothing to do with the manager, so only the difference between two readings says
// anything.
std::size_t thread_count() {
  const std::filesystem::directory_iterator tasks("/proc/self/task");
  return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

// Dictations one after another each start a warm period; the one before has
// nothing left to close and must not keep a thread asleep for its length.
TEST_F(RecordingManagerTest, EachWarmPeriodEndsTheWaitOfTheOneBefore) {
  // Far longer than the dictations below take, so a waiting thread that disappears was woken by a
  // newer warm period and did not simply run out.
  timings_.warm_period = 60s;
  auto& m = manager();
  // An ASSERT inside the lambda returns from the lambda only; the test itself goes on after it.
  auto dictate_and_cancel = [&] {
    ASSERT_TRUE(m.try_start_recording("transcribe", 0));
    m.cancel_current_operation();
  };
  dictate_and_cancel();
  // The baseline already contains whatever the first warm period keeps waiting. If each period
  // kept its own thread asleep, eight more dictations would raise the count by eight.
  const auto after_first = thread_count();
  for (int i = 0; i < 8; ++i) dictate_and_cancel();
  // Polled, because a wait that has been ended still needs a moment before its thread is gone.
  EXPECT_TRUE(wait_until([&] { return thread_count() <= after_first; }))
      << thread_count() - after_first << " more threads after eight more dictations";
  EXPECT_TRUE(m.is_stream_open()) << "the last warm period still holds the stream";
}

TEST_F(RecordingManagerTest, AStartWaitsForAStreamOperationAtMostTheWaitLimit) {
  auto& m = manager();
  const auto began = std::chrono::steady_clock::now();
  // While this token is out, a start has to wait. The text handed over here is the one that comes
  // back in the error message and in the log line.
  auto token = m.stream_operation().try_begin("the close of the warm microphone stream");
  std::this_thread::sleep_for(300ms);
  auto started = m.try_start_recording("transcribe", 0);
  // Measured from the operation's start, so a late wake-up of the sleep
  // above changes nothing: the limit runs out 400 ms after it began, and a
  // start that waited a full limit of its own would end after 700 ms.
  const auto ended = std::chrono::steady_clock::now() - began;
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message,
            "Microphone did not start within 400ms: the close of the warm microphone stream is still under way");
  EXPECT_GE(ended, 400ms);
  EXPECT_LT(ended, 700ms) << "only the rest of the limit is waited";
  EXPECT_TRUE(logs_.has("A dictation cannot start: the close of the warm microphone stream has not finished after"));
  EXPECT_EQ(started.error().kind, StartFailure::MicrophoneUnresponsive);

  // An operation that ends in time lets the start go on.
  m.stream_operation().end(std::move(*token));
  token = m.stream_operation().try_begin("the close of the warm microphone stream");
  // The operation ends after about 100 ms, well within the 400 ms limit, so the waiting start gets
  // its turn.
  std::thread ender([&] {
    std::this_thread::sleep_for(100ms);
    m.stream_operation().end(std::move(*token));
  });
  // EXPECT and not ASSERT: a failure must still reach the join, since destroying a thread that is
  // still joinable terminates the process.
  EXPECT_TRUE(m.try_start_recording("transcribe", 0));
  ender.join();
}

TEST_F(RecordingManagerTest, TheWarmStreamClosesAfterTheNewestWarmPeriodOnly) {
  auto& m = manager();
  ASSERT_TRUE(m.try_start_recording("transcribe", 0));
  ASSERT_TRUE(m.stop_recording("transcribe", m.operation_generation()));
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(m.try_start_recording("transcribe", 0));
  ASSERT_TRUE(m.stop_recording("transcribe", m.operation_generation()));
  // The first stop is now at least 350 ms back, past its 300 ms warm period, while the second
  // period is only about 150 ms old. A timer that ignored the newer dictation would have closed
  // the stream by now.
  std::this_thread::sleep_for(150ms);
  EXPECT_TRUE(m.is_stream_open()) << "the first period ran out but a newer dictation came";
  EXPECT_TRUE(wait_until([&] { return !m.is_stream_open(); }, 1s));
  // One line for two warm periods: the timer that was overtaken neither closed the stream nor
  // reported a close.
  EXPECT_EQ(logs_.count("Closing the warm microphone stream after 300ms without a dictation"), 1U);
  EXPECT_TRUE(host_->last_stream()->closed());
}

TEST_F(RecordingManagerTest, TheLevelPreviewAndTheAlwaysOnModeKeepTheStreamOpen) {
  auto& m = manager();
  preview_ = true;
  ASSERT_TRUE(m.try_start_recording("transcribe", 0));
  ASSERT_TRUE(m.stop_recording("transcribe", m.operation_generation()));
  // Longer than the 300 ms warm period, so without the preview the stream would be closed by now.
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(m.is_stream_open());
  // The preview is switched off again so that in the second half only the always-on mode can hold
  // the stream open.
  preview_ = false;

  change_settings([](auto& s) { s.always_on_microphone = true; });
  ASSERT_TRUE(m.apply_microphone_mode());
  EXPECT_FALSE(m.on_demand());
  ASSERT_TRUE(m.try_start_recording("transcribe", 0));
  ASSERT_TRUE(m.stop_recording("transcribe", m.operation_generation()));
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(m.is_stream_open());
  EXPECT_FALSE(logs_.has("Closing the warm microphone stream"));
}

TEST_F(RecordingManagerTest, ClosingTheStreamDuringARecordingLosesItsSamples) {
  auto& m = manager();
  ASSERT_TRUE(m.try_start_recording("transcribe", 0));
  std::this_thread::sleep_for(200ms);
  m.stop_microphone_stream();
  EXPECT_TRUE(m.is_recording()) << "the state still names the recording";
  auto samples = m.stop_recording("transcribe", m.operation_generation());
  // The stop still succeeds, but with an empty buffer. This differs from a cancelled recording,
  // where the stop returns no value at all.
  ASSERT_TRUE(samples);
  EXPECT_TRUE(samples->empty());
  EXPECT_TRUE(logs_.has("stop() failed: no microphone stream is open"));
}

TEST_F(RecordingManagerTest, AnOpenOnAnOpenStreamAndACloseOnAClosedOneDoNothing) {
  auto& m = manager();
  m.stop_microphone_stream();
  EXPECT_FALSE(logs_.has("Microphone stream stopped"));
  ASSERT_TRUE(m.start_microphone_stream());
  // Comparing the number of built streams shows that the second start really opened nothing,
  // whatever it returned.
  const auto builds = host_->build_count();
  ASSERT_TRUE(m.start_microphone_stream());
  EXPECT_EQ(host_->build_count(), builds);
  EXPECT_TRUE(logs_.has("Microphone stream already active"));
  EXPECT_EQ(m.stream_device(), "2- Pipe Mic");
  m.stop_microphone_stream();
  EXPECT_FALSE(m.stream_device());
}

TEST_F(RecordingManagerTest, AFailedStartAfterTheStreamOpenedLeavesATimerToCloseIt) {
  // A frame that the detector holds up keeps the capture loop from answering
  // the end of a check, which holds the recorder; a dictation start then
  // finds the recorder busy.
  std::atomic<bool> hold{false};
  // Set from inside the hook, so the test knows that the capture loop is stuck and not merely
  // about to be.
  std::atomic<bool> holding{false};
  frame_hook_ = [&] {
    while (hold.load()) {
      holding = true;
      std::this_thread::sleep_for(1ms);
    }
  };
  auto& m = manager();
  // The probe has to begin while frames still pass. Only then is the hook told to hold, and the
  // test waits until a frame is caught in it.
  ASSERT_TRUE(m.begin_probe());
  hold = true;
  ASSERT_TRUE(wait_until([&] { return holding.load(); }));
  // end_probe blocks as long as the frame is held, so it runs on another thread, and the short
  // sleep gives it time to take the recorder.
  std::jthread probe_end([&] { (void)m.end_probe(); });
  std::this_thread::sleep_for(50ms);
  auto started = m.try_start_recording("transcribe", 0);
  // Released before the ASSERT: a failed check returns early, and the jthread's destructor would
  // then wait for a probe end that could not come.
  hold = false;
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message,
            "Microphone did not start within 400ms: the recorder is busy with a call into the audio driver that has not "
            "come back");
  probe_end.join();
  EXPECT_FALSE(m.is_recording());
  EXPECT_TRUE(wait_until([&] { return !m.is_stream_open(); }, 2s)) << "the stream opened for the start closes again";
}

TEST_F(RecordingManagerTest, FallbackSituationsAreAnnouncedOnceEach) {
  auto& m = manager();
  // An open on a stream that is already open does nothing, so a changed setting or device list is
  // only seen after a close.
  auto reopen = [&] {
    m.stop_microphone_stream();
    ASSERT_TRUE(m.start_microphone_stream());
  };
  // The first choice is missing and the second is present. Reopening twice has to give one notice,
  // since the situation did not change in between.
  change_settings([](auto& s) { s.microphone_priority = {"Headset", "2- Pipe Mic"}; });
  reopen();
  reopen();
  EXPECT_EQ(notices_with("notice.micOtherChoice"), 1U);
  EXPECT_TRUE(logs_.has(
      "Preferred microphone 'Headset' is not connected; recording runs on '2- Pipe Mic', which is also on the list"));

  host_->add_device(capture_device("headset", "Headset"));
  reopen();
  EXPECT_EQ(notices_with("notice.micPreferredBack"), 1U);
  EXPECT_EQ(notices().back().value("device"), "Headset");

  // Now no listed microphone exists and the default device is used, which is a warning and is also
  // logged as an error.
  change_settings([](auto& s) { s.microphone_priority = {"Webcam"}; });
  reopen();
  reopen();
  EXPECT_EQ(notices_with("notice.micFallback"), 1U);
  EXPECT_EQ(notices().back().level, NoticeLevel::Warning);
  EXPECT_TRUE(logs_.has("error|parlavo_app_lib::managers::audio|None of the configured microphones is connected; "
                        "recording runs on '2- Pipe Mic'"));
  host_->set_default(audio_io::DataFlow::Capture, "headset");
  reopen();
  EXPECT_EQ(notices_with("notice.micFallback"), 2U) << "the same fallback on another device is announced again";
}

TEST_F(RecordingManagerTest, AFailedOpenIsRetriedOnceOnAFreshResolution) {
  change_settings([](auto& s) { s.microphone_priority = {"USB Mic"}; });
  host_->add_device(capture_device("usb", "USB Mic"));
  auto& m = manager();
  ASSERT_TRUE(m.start_microphone_stream());
  m.stop_microphone_stream();
  // Unplugged and plugged in again: the cached handle is stale.
  host_->remove_device("usb");
  // Same name but a new id: the setting still matches, while the handle kept from the first open
  // does not. One logged failure followed by a stream on "usb-again" shows a single retry that
  // looked the device up anew.
  host_->add_device(capture_device("usb-again", "USB Mic"));
  ASSERT_TRUE(m.start_microphone_stream());
  EXPECT_EQ(logs_.count("Recorder open failed ("), 1U);
  EXPECT_EQ(host_->last_stream()->device_id, "usb-again");
}

TEST_F(RecordingManagerTest, AMissingDetectorModelFailsEveryOpenAndIsTriedAgain) {
  auto s = services();
  // Without the fixture's detector factory the manager has to load the model from resource_path,
  // which points to a file that does not exist.
  s.make_detector = {};
  s.resource_path = [this](std::string_view) -> Result<std::filesystem::path> { return temp_.path() / "missing.onnx"; };
  manager_ = std::make_shared<AudioRecordingManager>(s, timings_);
  // The second round must give the same error as the first, so a failure is neither remembered as
  // success nor blocks a further attempt.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto opened = manager_->start_microphone_stream();
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message, "Failed to create SileroVad: Failed to create VAD: File at `" +
                                          (temp_.path() / "missing.onnx").string() + "` does not exist");
  }
  EXPECT_FALSE(manager_->is_stream_open());
  s.resource_path = [](std::string_view) -> Result<std::filesystem::path> { return fail("no resources"); };
  manager_ = std::make_shared<AudioRecordingManager>(s, timings_);
  EXPECT_EQ(manager_->start_microphone_stream().error().message, "Failed to resolve VAD path: no resources");
}

TEST_F(RecordingManagerTest, NoMicrophoneAtAllIsTheNoInputDeviceError) {
  host_->remove_device("mic");
  auto started = manager().try_start_recording("transcribe", 0);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message, "Failed to open recorder: No input device found");
  EXPECT_EQ(started.error().kind, StartFailure::NoMicrophone);
  EXPECT_TRUE(logs_.has("Failed to open microphone stream: Failed to open recorder: No input device found"));
}

TEST_F(RecordingManagerTest, TheRecorderIsBuiltOnceAndFeedsTheLiveIntake) {
  manager_ = std::make_shared<AudioRecordingManager>(services(), timings_);
  ASSERT_TRUE(manager_->try_start_recording("transcribe", 0));
  EXPECT_TRUE(wait_until([&] { return fed_.load() > 4800; }));
  ASSERT_TRUE(manager_->stop_recording("transcribe", manager_->operation_generation()));
  manager_->stop_microphone_stream();
  ASSERT_TRUE(manager_->start_microphone_stream());
  // The recording and the reopened stream share one detector: closing the stream does not throw it
  // away.
  EXPECT_EQ(detector_builds_.load(), 1);
}

}  // namespace
}  // namespace parlavo::recording
