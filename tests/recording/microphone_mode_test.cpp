/*
 * Changes the microphone list and the always-on setting of a manager and checks which device its
 * stream ends up on, whether it is open, and what is logged or shown as a notice. A change takes
 * effect at once when the stream is free. When a dictation or another stream operation holds it,
 * the setting is still saved and the device watch, which the test has to start, catches up later.
 * Work in the background is awaited with wait_until(), mostly on its closing log line or notice,
 * while fixed sleeps give an unwanted action time to show itself.
 */
#include <gtest/gtest.h>

#include <future>

#include "fixture.hpp"

namespace parlavo::recording {
namespace {

using namespace rectest;

using MicrophoneMode = RecordingManagerTest;

TEST_F(MicrophoneMode, ANewListIsSavedCleanAndMovesTheOpenStream) {
  host_->add_device(capture_device("headset", "Headset"));
  auto& m = manager();
  ASSERT_TRUE(m.start_microphone_stream());
  ASSERT_EQ(m.stream_device(), "2- Pipe Mic");
  // Cleaning trims the names, drops the empty one, writes "DEFAULT" in lower case and removes the
  // repeated "Headset", which leaves two entries. The first of them also becomes
  // selected_microphone.
  ASSERT_TRUE(m.apply_microphone_priority({" Headset ", "", "DEFAULT", "Headset"}));
  const auto saved = store_->get_settings();
  EXPECT_EQ(saved.microphone_priority, (std::vector<std::string>{"Headset", "default"}));
  EXPECT_EQ(saved.selected_microphone, "Headset");
  EXPECT_EQ(m.stream_device(), "Headset");
  // The move has to give the stream operation back, or later opens and closes would find the
  // stream busy.
  EXPECT_FALSE(m.stream_operation().current());
}

TEST_F(MicrophoneMode, ANewListDuringADictationWaitsForItsEndAndTheWatchMovesTheStream) {
  host_->add_device(capture_device("headset", "Headset"));
  auto& m = manager();
  ASSERT_TRUE(m.try_start_recording("transcribe", 0));
  // The watch is already running when the list changes, so the sleep after the change gives it the
  // chance to move a stream it must leave alone.
  m.start_device_watch();
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(m.apply_microphone_priority({"Headset"}));
  EXPECT_EQ(store_->get_settings().microphone_priority, (std::vector<std::string>{"Headset"}));
  EXPECT_TRUE(logs_.has("The microphone list changed during a dictation"));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(m.stream_device(), "2- Pipe Mic") << "the watch leaves a recording stream alone";
  // A stream cut off by the list would hand the recording nothing more.
  ASSERT_TRUE(wait_until([&] { return fed_.load() > 16000; })) << "the recording was not cut off";
  auto samples = m.stop_recording("transcribe", m.operation_generation());
  ASSERT_TRUE(samples);
  EXPECT_GT(samples->size(), 16000U);
  // The line that ends the move, written after the stream is on the headset.
  EXPECT_TRUE(wait_until([&] { return logs_.has("The microphone stream now records on 'Headset'"); }));
  EXPECT_EQ(m.stream_device(), "Headset");
  EXPECT_TRUE(logs_.has("Moving the microphone stream from '2- Pipe Mic' to 'Headset'"));
}

TEST_F(MicrophoneMode, ANewListWhileTheStreamIsBusyIsSavedAndTheStreamLeftAlone) {
  auto& m = manager();
  ASSERT_TRUE(m.start_microphone_stream());
  // Holding the token makes the stream look busy without any dictation, which leads to a different
  // log line from the one in the test before.
  auto token = m.stream_operation().try_begin("the close of the warm microphone stream");
  // No device called "Headset" exists here: saving a list does not depend on its microphones being
  // plugged in.
  ASSERT_TRUE(m.apply_microphone_priority({"Headset"}));
  EXPECT_EQ(store_->get_settings().microphone_priority, (std::vector<std::string>{"Headset"}));
  EXPECT_TRUE(logs_.has("The microphone list changed while the capture stream was busy; the device watch moves the "
                        "stream onto the new list"));
  // The watch is not started in this test, so nothing can move the stream behind the check.
  EXPECT_EQ(m.stream_device(), "2- Pipe Mic");
  m.stream_operation().end(std::move(*token));
}

TEST_F(MicrophoneMode, ANewListAfterAnUnansweredMicrophoneChecksTheNewOne) {
  auto& m = manager();
  m.report_microphone_unavailable("a dictation");
  m.report_microphone_unavailable("a dictation");
  EXPECT_EQ(notices_with("notice.micUnavailable"), 1U) << "one notice per episode";
  EXPECT_TRUE(logs_.has("The microphone did not answer during a dictation. Nothing can be recorded until the audio "
                        "device recovers; a device change, the device watch or the next dictation tries again."));
  // A new list while the microphone counts as unavailable starts a pre-warm, which tries the
  // device in the background. The availability notice is what tells that it succeeded.
  ASSERT_TRUE(m.apply_microphone_priority({"2- Pipe Mic"}));
  EXPECT_TRUE(logs_.has("Microphone changed while capture was unavailable; checking the new one"));
  // The pre-warm's last word, after its summary line and the cleared report.
  EXPECT_TRUE(wait_until([&] { return notices_with("notice.micAvailable") == 1; }));
  EXPECT_EQ(logs_.count("Capture pre-warm finished in"), 1U);
  EXPECT_FALSE(m.microphone_unavailable());
  // The success has ended the episode, so the next report must give a second notice and not be
  // swallowed as a repeat.
  m.report_microphone_unavailable("a dictation");
  EXPECT_EQ(notices_with("notice.micUnavailable"), 2U) << "a new episode is reported again";
}

TEST_F(MicrophoneMode, AnOpenAfterAnUnansweredMicrophoneSaysItAnswersAgainOnce) {
  auto& m = manager();
  m.report_microphone_unavailable("a dictation");
  // The first open clears the report. The second open finds nothing to clear, which is why both
  // counts stay at one.
  ASSERT_TRUE(m.start_microphone_stream());
  m.stop_microphone_stream();
  ASSERT_TRUE(m.start_microphone_stream());
  EXPECT_EQ(notices_with("notice.micAvailable"), 1U);
  EXPECT_EQ(logs_.count("The microphone is answering again"), 1U);
}

TEST_F(MicrophoneMode, StartUpOpensTheAlwaysOnStreamOnlyWhenTheGateAllowsIt) {
  change_settings([](auto& s) { s.always_on_microphone = true; });
  // The sign-in gate overrules the saved setting: while it is closed the manager works on demand,
  // although always_on_microphone is true.
  sign_in_required_ = true;
  auto& m = manager();
  ASSERT_TRUE(m.apply_microphone_mode());
  EXPECT_TRUE(m.on_demand());
  m.start_capture_prewarm();
  ASSERT_TRUE(wait_until([&] { return logs_.has("Capture pre-warm finished in"); }));
  // The pre-warm has logged its end; the pause lets a stream that was opened wrongly at that point
  // come up before the check.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(m.is_stream_open());

  // Changing the gate does nothing by itself. Each change has to be followed by
  // apply_microphone_mode(), which opens or closes the stream to match.
  sign_in_required_ = false;
  ASSERT_TRUE(m.apply_microphone_mode());
  EXPECT_FALSE(m.on_demand());
  EXPECT_TRUE(m.is_stream_open());
  sign_in_required_ = true;  // signed out: the always-on stream closes
  ASSERT_TRUE(m.apply_microphone_mode());
  EXPECT_TRUE(m.on_demand());
  EXPECT_FALSE(m.is_stream_open());
}

TEST_F(MicrophoneMode, ThePreWarmOpensTheAlwaysOnStreamAndPrefetchesTheConfiguration) {
  change_settings([](auto& s) { s.always_on_microphone = true; });
  auto& m = manager();
  // The mode is never applied in this test, so it is the pre-warm itself that reads the saved
  // setting and opens the stream.
  m.start_capture_prewarm();
  EXPECT_TRUE(wait_until([&] { return m.is_stream_open(); }));
  EXPECT_TRUE(logs_.has("(VAD engine "));
  EXPECT_FALSE(logs_.has("notice.micUnavailable"));
  EXPECT_EQ(notices_with("notice.micUnavailable"), 0U);
}

TEST_F(MicrophoneMode, ASlowPreWarmIsReportedAndClearedWhenItFinishes) {
  // The pre-warm lasts until the 300 ms watchdog has said so: a watchdog
  // woken late on a busy machine finds a pre-warm of a fixed length over.
  const auto reported = [this] { return notices_with("notice.micUnavailable") == 1; };
  // The hook holds the pre-warm back until the watchdog's notice is there. The limit of 10 s lets
  // the test fail, and not hang, when the notice never comes.
  detector_hook_ = [reported] { (void)wait_until(reported, 10s); };
  auto& m = manager();
  m.start_capture_prewarm();
  EXPECT_TRUE(wait_until(reported));
  EXPECT_TRUE(logs_.has("The microphone did not answer during the microphone check at start-up."));
  // Once the notice has released the hook, the pre-warm completes and withdraws the report.
  EXPECT_TRUE(wait_until([&] { return notices_with("notice.micAvailable") == 1; }));
  EXPECT_FALSE(m.microphone_unavailable());
}

TEST_F(MicrophoneMode, AFastPreWarmIsNotReported) {
  // A pre-warm that ends well within the watchdog's time, however busy the
  // machine (the real voice detector's load under it is part of it); the
  // watchdog's decision is waited for by joining it.
  timings_.prewarm_watchdog = 10s;
  // 150 ms gives the pre-warm a noticeable length and is still far from the 10 s of the watchdog.
  detector_hook_ = [] { std::this_thread::sleep_for(150ms); };
  auto& m = manager();
  m.start_capture_prewarm();
  ASSERT_TRUE(wait_until([&] { return logs_.has("Capture pre-warm finished in"); }, 10s));
  m.shutdown();
  EXPECT_EQ(notices_with("notice.micUnavailable"), 0U);
}

TEST_F(MicrophoneMode, AlwaysOnSwitchedOnWhileBusyIsOpenedByTheWatch) {
  auto& m = manager();
  change_settings([](auto& s) { s.always_on_microphone = true; });
  // The token keeps the stream busy for the whole call below, so the always-on stream cannot be
  // opened there.
  auto token = m.stream_operation().try_begin("the close of the warm microphone stream");
  m.start_device_watch();
  const auto start = std::chrono::steady_clock::now();
  // The call waits for the operation, gives up and still succeeds: the mode has changed, and only
  // the open is left over, marked by reopen_pending().
  ASSERT_TRUE(m.apply_microphone_mode());
  EXPECT_GE(std::chrono::steady_clock::now() - start, 350ms) << "it waited for the operation";
  EXPECT_TRUE(logs_.has("Always-on mode was switched on while the capture stream was busy"));
  EXPECT_FALSE(m.on_demand());
  EXPECT_TRUE(m.reopen_pending());
  // Releasing the token lets the watch do the open. It uses the path for streams closed by a move,
  // so the log speaks of a move although there was none.
  m.stream_operation().end(std::move(*token));
  EXPECT_TRUE(wait_until([&] { return m.is_stream_open(); }));
  EXPECT_TRUE(logs_.has("The microphone stream a move closed is not open; opening it again"));
  EXPECT_FALSE(m.reopen_pending());
}

TEST_F(MicrophoneMode, AlwaysOnSwitchedOffDuringARecordingClosesAfterItsWarmPeriod) {
  change_settings([](auto& s) { s.always_on_microphone = true; });
  auto& m = manager();
  ASSERT_TRUE(m.try_start_recording("transcribe", 0));
  change_settings([](auto& s) { s.always_on_microphone = false; });
  // Applying the mode during a recording switches to on demand but leaves the stream open. It is
  // closed by the warm period that starts once the dictation has stopped.
  ASSERT_TRUE(m.apply_microphone_mode());
  EXPECT_TRUE(m.on_demand());
  EXPECT_TRUE(m.is_stream_open());
  EXPECT_TRUE(m.is_recording());
  ASSERT_TRUE(m.stop_recording("transcribe", m.operation_generation()));
  EXPECT_TRUE(wait_until([&] { return !m.is_stream_open(); }));
}

TEST_F(MicrophoneMode, TheWatchMovesToAPluggedInPreferredMicrophoneButNotOverAPrefix) {
  auto& m = watched_always_on_stream({"Headset", "Pipe Mic"});
  ASSERT_EQ(m.stream_device(), "2- Pipe Mic");
  // "Headset" is first on the list but not plugged in, so the watch has to settle for the second
  // entry and recognise it as the device already in use.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(logs_.has("Moving the microphone stream")) << "'Pipe Mic' and '2- Pipe Mic' are one device";
  host_->add_device(capture_device("headset", "Headset"));
  EXPECT_TRUE(wait_until(
      [&] { return logs_.has("info|parlavo_app_lib::managers::audio|The microphone stream now records on 'Headset'"); }));
  EXPECT_EQ(m.stream_device(), "Headset");
  EXPECT_FALSE(m.on_demand()) << "a move keeps the mode";
}

TEST_F(MicrophoneMode, AMoveThatCannotLandIsTriedOnceUntilSomethingChanges) {
  auto& m = manager();
  change_settings([](auto& s) { s.always_on_microphone = true; });
  // The headset does not exist yet, so the always-on stream opens on the second entry.
  ASSERT_TRUE(m.apply_microphone_priority({"Headset", "2- Pipe Mic"}));
  ASSERT_TRUE(m.apply_microphone_mode());
  // The headset refuses the stream and is gone by the time the open looks
  // again, so the stream lands back on the pipe microphone.
  auto gate = std::make_shared<audio_io::fake::Gate>();
  auto broken = capture_device("headset", "Headset");
  broken.build_error = audio_io::AudioError::backend("the headset refuses");
  broken.build_gate = gate;
  host_->add_device(broken);
  // Counted before the watch starts, so the first rise is the watch's own attempt on the headset,
  // which then stands at the closed gate.
  const int builds = host_->build_count();
  m.start_device_watch();
  ASSERT_TRUE(wait_until([&] { return host_->build_count() > builds; }));
  // The headset has to be gone before the gate opens. Otherwise the manager would find it again
  // when it looks for a device to fall back to.
  host_->remove_device("headset");
  gate->open();
  EXPECT_TRUE(wait_until(
      [&] { return logs_.has("'Headset' could not take the microphone stream; it keeps recording on '2- Pipe Mic'"); }));
  // Without the gate the returned headset refuses at once, so a repeated attempt would show within
  // the 400 ms as a second "Moving" line.
  broken.build_gate.reset();
  host_->add_device(broken);
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(logs_.count("Moving the microphone stream"), 1U) << "the same failed move is not repeated";
  EXPECT_EQ(m.stream_device(), "2- Pipe Mic");
  // A new list tries the headset again.
  auto again = m.apply_microphone_priority({"Headset", "2- Pipe Mic"});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message.rfind("Failed to update selected device: Failed to open recorder: ", 0), 0U)
      << again.error().message;
}

}  // namespace
}  // namespace parlavo::recording
