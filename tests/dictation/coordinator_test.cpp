/*
 * Plays timed key events against a TranscriptionCoordinator and checks which action calls come
 * out, and in what order. CoordinatorRig ties the coordinator to a manual clock and to a
 * RecordingAction whose flag answers is_recording, so deadlines pass only when a test advances the
 * clock. play() turns a script into clock steps and messages and syncs around each one, since the
 * coordinator handles its messages on its own thread. The table covers the plain sequences; the
 * tests after it cover a slow start, the log messages, a throwing stop and the real clock.
 */
#include "dictation/coordinator.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <sstream>

#include "tests/support/log_capture.hpp"
#include "coordinator_doubles.hpp"

namespace parlavo::dictation {
namespace {

using namespace std::chrono_literals;
using testing::RecordedCalls;
using testing::RecordingAction;

// A script is a list of timed events, "<event>@<ms>":
//   P/R  press/release of `transcribe`       p/r  the same for the post-process binding
//   C    Cancel                               F    ProcessingFinished
//   N    the next start refuses to record     X    the next start throws after the recording began
//   .    nothing: only lets the time pass
struct Script {
  // Becomes part of the gtest name, so in the table it has to be unique and made of letters,
  // digits and underscores.
  const char* name;
  bool push_to_talk;
  bool double_tap;
  // Times count from the start of the script, not from the event before, and have to be in
  // ascending order.
  const char* events;
  const char* calls;
};

// gtest finds this by argument-dependent lookup and prints the name for a failing parameter
// instead of the bytes of the struct.
void PrintTo(const Script& script, std::ostream* out) { *out << script.name; }

class CoordinatorRig {
 public:
  CoordinatorRig() {
    auto map = std::make_shared<ActionMap>();
    (*map)[std::string(kTranscribe)] = action;
    (*map)[std::string(kTranscribeWithPostProcess)] = action;
    CoordinatorDeps deps;
    deps.actions = map;
    deps.is_recording = [this] { return recording.load(); };
    deps.clock = clock;
    // A start that throws has already set the recording flag, so the recovery clears it as well as
    // leaving its mark in the calls.
    deps.recover_after_failure = [this] {
      calls.add("recover");
      recording = false;
    };
    coordinator = std::make_unique<TranscriptionCoordinator>(std::move(deps));
  }

  void play(const Script& script) {
    std::istringstream events(script.events);
    std::string token;
    // Restarts at 0 with each play() while the clock runs on: a second script's first event at
    // 2000 lands 2000 ms after the last event of the first.
    long long at = 0;
    while (events >> token) {
      auto sign = token.find('@');
      auto next = std::stoll(token.substr(sign + 1));
      clock->advance(std::chrono::milliseconds(next - at));
      at = next;
      // Deadlines that the advance has reached must act before this token's own event is sent. For
      // "R@100 .@150" the wake at 150 lets the release's grace run out; the manual clock does not
      // wake a waiting coordinator by itself.
      coordinator->wake();
      // A failed ASSERT returns from play() only; the calling test still runs its own checks.
      ASSERT_TRUE(coordinator->sync());
      const char event = token[0];
      const char* binding = std::islower(event) ? kTranscribeWithPostProcess.data() : kTranscribe.data();
      switch (event) {
        case 'P': case 'p':
          coordinator->send_input(binding, "ctrl+space", true, script.push_to_talk, script.double_tap);
          break;
        case 'R': case 'r':
          coordinator->send_input(binding, "ctrl+space", false, script.push_to_talk, script.double_tap);
          break;
        case 'C': coordinator->send_cancel(); break;
        case 'F': coordinator->send_processing_finished(); break;
        // N and X send no message: they set a flag that the next start uses up, so they stand
        // before the press they are meant for.
        case 'N': action->refuse_next = true; break;
        case 'X': action->throw_next = true; break;
        default: break;
      }
      ASSERT_TRUE(coordinator->sync());
    }
  }

  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::atomic<bool> recording{false};
  RecordedCalls calls;
  // Takes references to calls and recording, so both have to be declared above it.
  std::shared_ptr<RecordingAction> action = std::make_shared<RecordingAction>(calls, recording);
  // Declared last so that it is destroyed first, while the action, the calls and the flag its
  // callbacks use still exist.
  std::unique_ptr<TranscriptionCoordinator> coordinator;
};

class CoordinatorScript : public ::testing::TestWithParam<Script> {};

TEST_P(CoordinatorScript, ActsAsTheStateMachineSays) {
  CoordinatorRig rig;
  rig.play(GetParam());
  EXPECT_EQ(rig.calls.joined(), GetParam().calls);
}

// The calls are compared once, after the last event, so a row proves their order and number, not
// the moment of each. A "." token gives a deadline its chance to act: a push-to-talk release at
// 1000 has led to a stop by 1050, and a lone tap let go at 100 is stopped by 500 when double tap
// is on. After a stop the pipeline counts as busy, so a row that expects another start sends F
// first.
const Script kScripts[] = {
    // Toggle mode.
    {"toggle_press_starts_next_press_stops", false, false, "P@0 R@100 P@1000 R@1100",
     "start:transcribe stop:transcribe"},
    {"toggle_press_20ms_later_is_debounced", false, false, "P@0 P@20 .@5000", "start:transcribe"},
    {"toggle_press_30ms_later_is_not_debounced", false, false, "P@0 P@30", "start:transcribe stop:transcribe"},
    {"toggle_other_binding_while_recording_is_busy", false, false, "P@0 p@500 P@1000",
     "start:transcribe stop:transcribe"},
    {"toggle_while_processing_is_busy", false, false, "P@0 P@1000 P@2000 F@3000 P@4000",
     "start:transcribe stop:transcribe start:transcribe"},
    // Push-to-talk.
    {"ptt_release_stops_after_the_grace", true, false, "P@0 R@1000 .@1049 .@1050",
     "start:transcribe stop:transcribe"},
    {"ptt_press_back_within_the_grace_goes_on", true, false, "P@0 R@1000 P@1030 .@5000",
     "start:transcribe"},
    {"ptt_short_tap_without_double_tap_stops", true, false, "P@0 R@100 .@150", "start:transcribe stop:transcribe"},
    {"ptt_press_while_processing_is_ignored", true, false, "P@0 R@100 .@150 P@500 R@600 F@700 P@800",
     "start:transcribe stop:transcribe start:transcribe"},
    {"ptt_start_that_did_not_record_stays_idle", true, false, "N@0 P@0 R@100 .@200 P@300",
     "start:transcribe start:transcribe"},
    // A press held while the dictation before it is still being recorded
    // starts when that one finishes; one let go before then does nothing, as
    // does one cancelled.
    {"ptt_press_held_while_processing_starts_at_the_finish", true, false,
     "P@0 R@100 .@150 P@500 F@700 R@2000 .@2100", "start:transcribe stop:transcribe start:transcribe stop:transcribe"},
    {"ptt_press_held_while_processing_then_cancelled_does_nothing", true, false,
     "P@0 R@100 .@150 P@500 C@600 F@700 .@2000", "start:transcribe stop:transcribe"},
    // Hands-free double tap.
    {"double_tap_latches_and_next_press_stops", true, true, "P@0 R@100 .@150 P@300 R@400 .@2000 P@3000",
     "start:transcribe stop:transcribe"},
    {"double_tap_releases_after_latch_are_ignored", true, true,
     "P@0 R@100 .@150 P@300 R@400 R@1000 .@3000", "start:transcribe"},
    {"tap_without_second_press_stops_when_window_closes", true, true, "P@0 R@100 .@150 .@499 .@500",
     "start:transcribe stop:transcribe"},
    {"tap_longer_than_300ms_stops_after_grace", true, true, "P@0 R@260 .@310", "start:transcribe stop:transcribe"},
    {"second_press_held_stops_at_release", true, true, "P@0 R@100 .@150 P@300 R@800",
     "start:transcribe stop:transcribe"},
    // Cancel.
    {"cancel_while_recording_returns_to_idle", false, false, "P@0 C@500 P@1000",
     "start:transcribe start:transcribe"},
    {"cancel_while_processing_keeps_processing", false, false, "P@0 P@500 C@600 P@1000 F@1100 P@1200",
     "start:transcribe stop:transcribe start:transcribe"},
    {"cancel_clears_a_pending_release", true, false, "P@0 R@100 C@120 .@500", "start:transcribe"},
    // An action that throws does not end the coordinator.
    {"throwing_start_is_recovered_and_next_dictation_works", false, false, "X@0 P@0 P@1000 P@2000",
     "start:transcribe recover start:transcribe stop:transcribe"},
};

INSTANTIATE_TEST_SUITE_P(Table, CoordinatorScript, ::testing::ValuesIn(kScripts),
                         [](const auto& info) { return std::string(info.param.name); });

// The first start after launch can take a couple of hundred milliseconds;
// a double tap made meanwhile waits in the channel and is judged by when its
// keys moved: it latches, as it does when the start is quick.
TEST(Coordinator, ADoubleTapMadeWhileTheStartRunsStillLatches) {
  CoordinatorRig rig;
  auto& coordinator = *rig.coordinator;
  rig.action->during_next_start = [&] {
    // With the first press at 0, the release comes at 10, the second press at 160 and its release
    // at 170. All three queue up behind the running start, which ends at 190, so judging them by
    // the time they are handled would make the taps look simultaneous.
    for (auto [after, pressed] : {std::pair{10, false}, std::pair{150, true}, std::pair{10, false}}) {
      rig.clock->advance(std::chrono::milliseconds(after));
      coordinator.send_input(kTranscribe, "ctrl+space", pressed, true, true);
    }
    rig.clock->advance(std::chrono::milliseconds(20));
  };
  coordinator.send_input(kTranscribe, "ctrl+space", true, true, true);
  ASSERT_TRUE(coordinator.sync());
  rig.clock->advance(std::chrono::milliseconds(2000));
  coordinator.wake();
  ASSERT_TRUE(coordinator.sync());
  EXPECT_EQ(rig.calls.joined(), "start:transcribe");  // latched: no stop at the end of the window
  coordinator.send_input(kTranscribe, "ctrl+space", true, true, true);
  ASSERT_TRUE(coordinator.sync());
  EXPECT_EQ(rig.calls.joined(), "start:transcribe stop:transcribe");
}

// Compares the whole message, at any level and in any position.
bool logged(const std::vector<parlavo::testing::LogLine>& lines, std::string_view text) {
  for (const auto& line : lines) {
    if (line.message == text) return true;
  }
  return false;
}

TEST(Coordinator, LogsTheReasonsItRefusesAPress) {
  parlavo::testing::LogCapture capture;
  CoordinatorRig rig;
  // The press at 20 is debounced, the other binding at 500 finds the pipeline busy, and the press
  // at 1000 stops the recording. After the finish at 1100, N makes the start at 1200 refuse, which
  // leaves the coordinator idle for the next script.
  rig.play({"", false, false, "P@0 P@20 p@500 P@1000 F@1100 N@1200 P@1200", ""});
  // The stop at 2150 leaves the dictation processing, so the press at 2500 has to wait; its
  // release at 2600 comes before the finish at 2700 and drops it.
  rig.play({"", true, false, "P@2000 R@2100 .@2150 P@2500 R@2600 F@2700", ""});
  auto lines = capture.lines();
  EXPECT_TRUE(logged(lines, "Debounced press for 'transcribe'"));
  EXPECT_TRUE(logged(lines, "Ignoring press for 'transcribe_with_post_process': pipeline busy"));
  EXPECT_TRUE(logged(lines, "Start for 'transcribe' did not begin recording; staying idle"));
  EXPECT_TRUE(logged(lines, "Press for 'transcribe' waits for the dictation before it to finish"));
  EXPECT_TRUE(logged(lines, "Press for 'transcribe' let go before the dictation before it finished"));
}

TEST(Coordinator, SecondPressHeldLogsItsDuration) {
  parlavo::testing::LogCapture capture;
  CoordinatorRig rig;
  // The logged 500 ms run from the second press at 300 to its release at 800.
  rig.play({"", true, true, "P@0 R@100 .@150 P@300 R@800", ""});
  EXPECT_TRUE(logged(capture.lines(), "Second press held for 500.0ms: a hold, not a tap; stopping"));
}

TEST(Coordinator, ThrowingStopLeavesTheCoordinatorWorking) {
  struct ThrowingStop final : ShortcutAction {
    RecordingAction& inner;
    explicit ThrowingStop(RecordingAction& a) : inner(a) {}
    void start(std::string_view id, std::string_view key) override { inner.start(id, key); }
    void stop(std::string_view id, std::string_view key) override {
      // The inner stop has already cleared the flag and noted the call. An int is not a
      // std::exception, so the coordinator has to catch any type.
      inner.stop(id, key);
      throw 42;
    }
  };
  CoordinatorRig rig;
  auto map = std::make_shared<ActionMap>();
  (*map)[std::string(kTranscribe)] = std::make_shared<ThrowingStop>(*rig.action);
  CoordinatorDeps deps;
  deps.actions = map;
  deps.is_recording = [&] { return rig.recording.load(); };
  deps.clock = rig.clock;
  deps.recover_after_failure = [&] { rig.calls.add("recover"); };
  // Replaces the rig's own coordinator but keeps its clock, so play() drives this one. The press
  // at 2000 starts again without an F, so the recovery also has to end the processing state.
  rig.coordinator = std::make_unique<TranscriptionCoordinator>(std::move(deps));
  rig.play({"", false, false, "P@0 P@1000 P@2000", ""});
  EXPECT_EQ(rig.calls.joined(), "start:transcribe stop:transcribe recover start:transcribe");
}

TEST(Coordinator, RealClockStopsAfterTheGraceWithoutAnyOtherMessage) {
  RecordedCalls calls;
  std::atomic<bool> recording{false};
  struct Signalling final : ShortcutAction {
    RecordedCalls& calls;
    std::atomic<bool>& recording;
    std::promise<void> stopped;
    Signalling(RecordedCalls& c, std::atomic<bool>& r) : calls(c), recording(r) {}
    void start(std::string_view id, std::string_view) override {
      calls.add("start:" + std::string(id));
      // Without this the coordinator would take the start as one that did not record, stay idle
      // and never call stop.
      recording = true;
    }
    void stop(std::string_view id, std::string_view) override {
      calls.add("stop:" + std::string(id));
      recording = false;
      // Comes last so that the waiting test finds the stop already noted. A promise takes one
      // value, so a second stop would throw here.
      stopped.set_value();
    }
  };
  auto action = std::make_shared<Signalling>(calls, recording);
  auto map = std::make_shared<ActionMap>();
  (*map)[std::string(kTranscribe)] = action;
  TranscriptionCoordinator coordinator({map, [&] { return recording.load(); }, make_system_clock(), {}});
  auto stopped = action->stopped.get_future();
  coordinator.send_input(kTranscribe, "k", true, true, false);
  // No wake() or sync() follows: the coordinator has to time the grace after this release by
  // itself.
  coordinator.send_input(kTranscribe, "k", false, true, false);
  stopped.wait();
  EXPECT_EQ(calls.joined(), "start:transcribe stop:transcribe");
}

}  // namespace
}  // namespace parlavo::dictation
