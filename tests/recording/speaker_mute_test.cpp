/*
 * Checks how the default output is muted during a recording and how a marker in the settings store
 * makes that mute recoverable. apply_mute saves the previous state as the marker before it mutes;
 * remove_mute, a stop, a cancel or a stream close restores the output and clears the marker. If a
 * run ends in between, the marker stays on disk and plan_mute_recovery acts on it at the next
 * start. The tests compare the output state, the list of mute writes and the marker as a newly
 * opened store reads it.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <sstream>

#include "fixture.hpp"
#include "runtime/json.hpp"

namespace parlavo::recording {
namespace {

using namespace rectest;

// Forwards to the fake mixer and notes what the settings file on disk said
// about the mute marker at the moment the speakers were muted.
class MarkerWitness final : public audio_io::EndpointControl {
 public:
  MarkerWitness(std::shared_ptr<FakeEndpointControl> inner, std::filesystem::path store_file)
      : inner_(std::move(inner)), store_file_(std::move(store_file)) {}
  std::optional<bool> default_output_mute() override { return inner_->default_output_mute(); }
  // The file is read before the call is passed on. Read afterwards, it could not tell a marker
  // saved before the mute from one saved just after it. An unmute leaves the captured text alone.
  bool set_default_output_mute(bool mute) override {
    if (mute) {
      std::ifstream in(store_file_);
      std::stringstream text;
      text << in.rdbuf();
      file_at_mute = text.str();
    }
    return inner_->set_default_output_mute(mute);
  }
  std::optional<float> read_input_level(const std::string& name) override { return inner_->read_input_level(name); }
  std::expected<float, audio_io::LevelWriteError> write_input_level(const std::string& name, float p) override {
    return inner_->write_input_level(name, p);
  }
  audio_io::CaptureSessions capture_sessions(const std::string& name) override { return inner_->capture_sessions(name); }

  // Stays empty until the first mute, and each further mute replaces it.
  std::string file_at_mute;

 private:
  std::shared_ptr<FakeEndpointControl> inner_;
  std::filesystem::path store_file_;
};

// Switches the mute setting on for every test of this group; a test that needs it off has to
// change it back itself.
class SpeakerMute : public RecordingManagerTest {
 protected:
  SpeakerMute() { change_settings([](auto& s) { s.mute_while_recording = true; }); }
  // Opens a new store each time, so the answer comes from what was saved and not from the memory
  // of the store in use.
  std::optional<settings::PendingMuteRestore> marker() { return make_store()->get_settings().pending_mute_restore; }
  void record() { ASSERT_TRUE(manager().try_start_recording("transcribe", 0)); }
};

TEST_F(SpeakerMute, TheMarkerIsOnDiskBeforeTheSpeakersAreMuted) {
  auto witness = std::make_shared<MarkerWitness>(endpoints_, data_dir() / "settings_store.json");
  auto s = services();
  // The witness has to be in the services before the manager is constructed from them, so this
  // test builds its manager itself.
  s.endpoints = witness;
  manager_ = std::make_shared<AudioRecordingManager>(s, timings_);
  ASSERT_TRUE(manager_->try_start_recording("transcribe", 0));
  manager_->apply_mute();
  EXPECT_EQ(endpoints_->output_mute(), true);
  const auto on_disk = nlohmann::json::parse(witness->file_at_mute, nullptr, false);
  EXPECT_EQ(on_disk["settings"]["pending_mute_restore"], nlohmann::json({{"previous_muted", false}}))
      << witness->file_at_mute;
  // The mute is applied, and the output was not muted before it. The second value is what
  // remove_mute restores.
  EXPECT_EQ(manager_->mute_state(), (MuteState{true, false}));
  EXPECT_TRUE(logs_.has("Mute applied (prev_muted=false)"));

  manager_->remove_mute();
  EXPECT_EQ(endpoints_->output_mute(), false);
  EXPECT_FALSE(marker());
  EXPECT_TRUE(logs_.has("Mute removed (restored prev_muted=false)"));
}

TEST_F(SpeakerMute, NothingIsMutedWithoutTheSettingARecordingOrAnOpenStream) {
  manager().apply_mute();  // no recording
  change_settings([](auto& s) { s.mute_while_recording = false; });
  record();
  manager().apply_mute();  // setting off
  EXPECT_TRUE(endpoints_->mute_writes().empty());
  EXPECT_FALSE(marker());
  change_settings([](auto& s) { s.mute_while_recording = true; });
  // The state still names the recording after the stream is closed, and the setting is on again,
  // so the closed stream is the only reason left not to mute.
  manager().stop_microphone_stream();
  manager().apply_mute();  // stream closed
  EXPECT_TRUE(endpoints_->mute_writes().empty());
}

TEST_F(SpeakerMute, AnOutputMutedBeforeStaysMutedAndAnUnreadableOneIsUnmuted) {
  endpoints_->set_output_mute(true);
  record();
  manager().apply_mute();
  manager().apply_mute();  // a second call in the same recording does nothing
  // The mute is written once even though the output was already muted, and the repeated call adds
  // no second write.
  EXPECT_EQ(endpoints_->mute_writes(), (std::vector<bool>{true}));
  manager().remove_mute();
  EXPECT_EQ(endpoints_->output_mute(), true);
  EXPECT_FALSE(marker());
  // Counting file writes also catches a save that would leave the settings unchanged.
  const auto writes = store_->file_writes();
  manager().remove_mute();  // nothing applied: the marker is not touched
  EXPECT_EQ(store_->file_writes(), writes);

  // The recording still runs, so a new mute can be applied after the take-back. This time the
  // previous state cannot be read, and the marker exists with an unknown value, which is not the
  // same as no marker.
  endpoints_->set_output_mute(std::nullopt);
  manager().apply_mute();
  EXPECT_EQ(marker(), (settings::PendingMuteRestore{std::nullopt}));
  EXPECT_TRUE(logs_.has("Mute applied (prev_muted=unknown)"));
  manager().remove_mute();
  // An unknown previous state is treated as not muted, so the speakers do not stay silent.
  EXPECT_EQ(endpoints_->mute_writes().back(), false);
}

TEST_F(SpeakerMute, NoMuteWhenTheMarkerCannotReachTheDisk) {
  record();
  // The data directory turns into a file: the settings stay readable from
  // memory, but nothing can be saved any more.
  std::filesystem::remove_all(data_dir());
  // The folder must be gone first, as a file cannot be created under the name of an existing
  // directory. The recording was started before that, so only the save of the marker is affected.
  std::ofstream(data_dir()) << "not a folder";
  manager().apply_mute();
  // No marker, no mute: if the run ended now, the next start would have nothing telling it to
  // unmute.
  EXPECT_TRUE(endpoints_->mute_writes().empty());
  EXPECT_FALSE(manager().mute_state().applied);
  EXPECT_TRUE(logs_.has("The mute marker could not be saved"));
}

TEST_F(SpeakerMute, AStartSoundThatEndsAfterTheStopNeverLeavesTheSpeakersMuted) {
  // The stop comes while the delayed start sound is still pending.
  timings_.feedback_delay = 200ms;
  record();
  // The sequence runs on its own thread and reaches its mute after the 200 ms delay, by which time
  // the two calls below should have ended the dictation.
  manager().start_feedback_sequence(FeedbackForm::Delayed);
  manager().remove_mute();  // the dictation stop takes the mute back first …
  ASSERT_TRUE(manager().stop_recording("transcribe", manager().operation_generation()));
  // … and only then the sequence comes to its mute: once it has begun, the
  // shut-down waits for its thread to end.
  ASSERT_TRUE(wait_until([&] { return logs_.has("Handling delayed audio feedback/mute sequence"); }));
  manager_->shutdown();
  // Checked only after the shut-down, when the sequence's thread has ended and no late mute can
  // follow.
  EXPECT_TRUE(endpoints_->mute_writes().empty());
  EXPECT_FALSE(marker());

  // A mute applied between the stop's take-back and the recorder stop is
  // taken back by the stop itself.
  manager_.reset();
  record();
  manager().apply_mute();
  ASSERT_EQ(endpoints_->output_mute(), true);
  // No remove_mute comes before this stop, so the restored output is the work of the stop alone.
  ASSERT_TRUE(manager().stop_recording("transcribe", manager().operation_generation()));
  EXPECT_EQ(endpoints_->output_mute(), false);
  EXPECT_FALSE(marker());
}

TEST_F(SpeakerMute, ACancelAndAStreamCloseTakeTheMuteBack) {
  record();
  manager().apply_mute();
  manager().cancel_current_operation();
  EXPECT_EQ(endpoints_->output_mute(), false);
  // A second dictation on the same manager, so the stream close is checked with a mute of its own.
  record();
  manager().apply_mute();
  manager().stop_microphone_stream();
  EXPECT_EQ(endpoints_->output_mute(), false);
  EXPECT_FALSE(manager().mute_state().applied);
  EXPECT_FALSE(marker());
}

TEST_F(SpeakerMute, StartUpRecoveryFollowsTheMarker) {
  // previous is the content of the marker left behind, unmuted says whether recovery should write
  // to the output, and line is a part of the expected log output.
  struct Case {
    std::optional<bool> previous;
    bool unmuted;
    std::string line;
  };
  const std::vector<Case> cases = {
      {true, false,
       "info|parlavo_app_lib::managers::audio|The last run ended while its recording mute was still applied, but the "
       "output was already muted before it; leaving it muted"},
      {false, true,
       "warning|parlavo_app_lib::managers::audio|The last run ended while its recording mute was still applied; "
       "unmuting the default output again (marker: PendingMuteRestore { previous_muted: false })"},
      {std::nullopt, true, "(marker: PendingMuteRestore { previous_muted: unknown })"},
  };
  for (const auto& c : cases) {
    endpoints_->set_output_mute(true);
    // The writes add up over the cases, so each case compares with the count from just before its
    // recovery: one more if it unmutes, otherwise the same.
    const auto writes = endpoints_->mute_writes().size();
    ASSERT_TRUE(store_->set_pending_mute_restore(settings::PendingMuteRestore{c.previous}));
    auto fresh = make_store();  // the next process
    plan_mute_recovery(*fresh, *endpoints_);
    EXPECT_EQ(endpoints_->output_mute(), !c.unmuted);
    EXPECT_EQ(endpoints_->mute_writes().size(), writes + (c.unmuted ? 1 : 0));
    // The marker is cleared in all three cases, also where the output stays muted; otherwise every
    // later start would act on it again.
    EXPECT_FALSE(make_store()->get_settings().pending_mute_restore);
    EXPECT_TRUE(logs_.has(c.line)) << c.line;
    // The old store wrote the marker and did not see it cleared through the other one. A newly
    // read store gives the next case, and the check after the loop, the state on disk.
    store_ = make_store();
  }
  const auto writes = endpoints_->mute_writes().size();
  plan_mute_recovery(*store_, *endpoints_);  // no marker: nothing
  EXPECT_EQ(endpoints_->mute_writes().size(), writes);
}

}  // namespace
}  // namespace parlavo::recording
