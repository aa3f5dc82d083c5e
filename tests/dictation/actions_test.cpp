/*
 * Drives the cancel operation and the command-mode shortcut against doubles that write each port
 * call into one shared log, then compares the log as a single string, so order matters as much as
 * content. The cancel double holds its recorder stop on a future and runs the blocking part on a
 * real thread; this lets a test look at the log before and after the stop. Every test that starts
 * a cancel must therefore let the recorder go before its rig is destroyed. The command-mode tests
 * run on one thread and compare the log of a press followed by a release.
 */
#include "dictation/actions.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "coordinator_doubles.hpp"
#include "actions_ui_double.hpp"

namespace parlavo::dictation {
namespace {

using testing::RecordedCalls;
using testing::UiDouble;

// The recording side of a cancel; its recorder stop blocks until released,
// as a real one can for seconds.
class CancelPortsDouble final : public CancelPorts {
 public:
  explicit CancelPortsDouble(RecordedCalls& calls) : calls_(calls) {}

  void unregister_cancel_binding() override { calls_.add("unregister-cancel"); }
  bool is_recording() override { return recording; }
  void advance_cancel_generation() override {
    ++generation;
    calls_.add("generation");
  }
  // Runs on the worker thread and waits until the test fulfils the promise. The entry is added
  // after the wait, so its place in the log shows when the stop ended.
  void stop_recording_for_cancel() override {
    recorder_release.wait();
    calls_.add("recorder-stopped");
  }
  void remove_mute() override { calls_.add("unmute"); }
  void end_live_recognition() override { calls_.add("end-live"); }
  void unload_model_after_cancel() override { calls_.add("unload-check"); }
  // The last step of a cancel, so it also signals that the worker's log is complete. The promise
  // can be fulfilled once, which limits a double to one cancel.
  void cancel_coordinator() override {
    calls_.add("coordinator-cancel");
    finished.set_value();
  }
  // Keeps a single worker: a second task would assign to a thread that is still joinable, which
  // ends the program.
  void run_blocking(std::function<void()> task) override { worker = std::thread(std::move(task)); }

  std::atomic<bool> recording{false};
  std::atomic<int> generation{0};
  std::shared_future<void> recorder_release;
  std::promise<void> finished;
  std::thread worker;

 private:
  RecordedCalls& calls_;
};

// Wires the doubles to one log and holds the recorder's release. The log is declared first, as
// both doubles keep a reference to it.
struct CancelRig {
  RecordedCalls calls;
  std::promise<void> release;
  std::shared_ptr<CancelPortsDouble> ports = std::make_shared<CancelPortsDouble>(calls);
  std::shared_ptr<UiDouble> ui = std::make_shared<UiDouble>(calls);
  CancelRig() { ports->recorder_release = release.get_future().share(); }
  ~CancelRig() {
    // The join has to come before the members go, since the worker still uses them. It would wait
    // forever if finish() had not released the recorder.
    if (ports->worker.joinable()) ports->worker.join();
  }
  // Releases the recorder and waits for the final step, after which the log no longer changes. It
  // works once per rig, because both the promise and its future are single-use.
  void finish() {
    release.set_value();
    ports->finished.get_future().wait();
  }
};

TEST(Cancel, ReturnsBeforeTheRecorderStopsYetHasAlreadyInvalidatedTheDictation) {
  CancelRig rig;
  // Makes the overlay show the cancelled outcome; the next test leaves it false and gets a hide or
  // nothing.
  rig.ports->recording = true;
  cancel_current_operation({rig.ports, rig.ui});
  // The recorder is still stopping: the caller got its thread back, and the
  // dictation's later steps already see the cancel.
  EXPECT_EQ(rig.ports->generation.load(), 1);
  // Everything up to the overlay happens on the caller's thread, before the recorder is let go.
  EXPECT_EQ(rig.calls.joined(), "unregister-cancel generation unmute end-live tray:idle overlay:cancelled");
  rig.finish();
  EXPECT_EQ(rig.calls.joined(),
            "unregister-cancel generation unmute end-live tray:idle overlay:cancelled recorder-stopped "
            "unload-check coordinator-cancel");
}

TEST(Cancel, OverlayWithoutARecordingIsHiddenUnlessAnOutcomeIsShowing) {
  struct Case {
    bool outcome_newest;
    const char* overlay_call;
  };
  for (auto c : {Case{false, "overlay:hide"}, Case{true, ""}}) {
    CancelRig rig;
    rig.ui->outcome_newest = c.outcome_newest;
    cancel_current_operation({rig.ports, rig.ui});
    rig.finish();
    std::string expected = std::string("unregister-cancel generation unmute end-live tray:idle ") + c.overlay_call;
    // An empty overlay call adds no entry to the log, so no second blank may be expected in its
    // place.
    if (*c.overlay_call) expected += " ";
    expected += "recorder-stopped unload-check coordinator-cancel";
    EXPECT_EQ(rig.calls.joined(), expected) << "outcome newest: " << c.outcome_newest;
  }
}

class CommandPortsDouble final : public CommandModePorts {
 public:
  explicit CommandPortsDouble(RecordedCalls& calls) : calls_(calls) {}
  bool post_process_enabled() override { return provider_on; }
  bool dictation_allowed() override { return signed_in; }
  void enter_command_overlay_mode() override { calls_.add("command-overlay"); }
  void start_scope_detection() override { calls_.add("scope"); }
  void unregister_cancel_binding() override { calls_.add("unregister-cancel"); }
  void remove_mute() override { calls_.add("unmute"); }
  void play_stop_sound() override { calls_.add("stop-sound"); }
  // A fixed number that comes back as the @7 in the log, which shows that the run was started with
  // the generation read from here.
  std::uint64_t cancel_generation() override { return 7; }
  void spawn_command_run(std::string binding_id, std::uint64_t generation) override {
    calls_.add("run:" + binding_id + "@" + std::to_string(generation));
  }
  bool provider_on = true;
  bool signed_in = true;

 private:
  RecordedCalls& calls_;
};

// Stands in for the ordinary dictation start that command mode passes its press on to, and logs
// the binding it was given.
class DictationStartDouble final : public ShortcutAction {
 public:
  explicit DictationStartDouble(RecordedCalls& calls) : calls_(calls) {}
  void start(std::string_view id, std::string_view) override { calls_.add("dictation-start:" + std::string(id)); }

 private:
  RecordedCalls& calls_;
};

TEST(CommandMode, PressAndReleaseOfEachOutcome) {
  struct Case {
    const char* name;
    bool provider_on;
    bool signed_in;
    const char* calls;
  };
  const Case cases[] = {
      {"accepted", true, true,
       "command-overlay dictation-start:command_mode scope unregister-cancel tray:transcribing "
       "overlay:transcribing unmute stop-sound run:command_mode@7"},
      // A refused start records nothing, so its release must not show
      // "transcribing", play the stop sound or run a command.
      {"provider off", false, true, "notice:notice.commandProviderOff"},
      {"signed out", true, false, "notice:notice.signInRequired"},
  };
  for (const auto& c : cases) {
    RecordedCalls calls;
    auto ports = std::make_shared<CommandPortsDouble>(calls);
    ports->provider_on = c.provider_on;
    ports->signed_in = c.signed_in;
    auto ui = std::make_shared<UiDouble>(calls);
    // A fresh action per case, so no state of an earlier press reaches the next one.
    CommandModeAction action(ports, ui, std::make_shared<DictationStartDouble>(calls));
    action.start(kCommandMode, "ctrl+k");
    // The release is sent after a refused press too; the single notice in the expected log proves
    // that it added nothing.
    action.stop(kCommandMode, "ctrl+k");
    EXPECT_EQ(calls.joined(), c.calls) << c.name;
  }
}

TEST(CommandMode, RefusalNoticesCarryTheirTitles) {
  RecordedCalls calls;
  auto ports = std::make_shared<CommandPortsDouble>(calls);
  auto ui = std::make_shared<UiDouble>(calls);
  CommandModeAction action(ports, ui, std::make_shared<DictationStartDouble>(calls));
  ports->provider_on = false;
  action.start(kCommandMode, "k");
  // The provider is switched back on so that the missing session is the sole reason for the second
  // refusal. The same action is used again, so a refused press does not block the next.
  ports->provider_on = true;
  ports->signed_in = false;
  action.start(kCommandMode, "k");
  ASSERT_EQ(ui->notices.size(), 2U);
  EXPECT_EQ(ui->notices[0].title_key, "notice.commandFailedTitle");
  EXPECT_EQ(ui->notices[1].title_key, "notice.signInRequiredTitle");
}

}  // namespace
}  // namespace parlavo::dictation
