// The dictation start through the ports the application wires, on the real
// recording manager over the in-memory audio system: what the audio system
// reports about a failed start decides what the user is told.

#include <gtest/gtest.h>

#include "../recording/fixture.hpp"
#include "actions_ui_double.hpp"
#include "dictation/app_context.hpp"
#include "dictation/transcribe_action.hpp"
#include "dictation/transcribe_ports.hpp"
#include "managers/transcription/transcription_manager.hpp"

namespace parlavo::dictation {
namespace {

using namespace recording::rectest;

class TranscribeOnTheRecordingManager : public RecordingManagerTest {
 protected:
  // A press of the dictation hotkey with the microphone scripted by `script`.
  std::vector<Notice> press(const std::function<void(audio_io::fake::FakeHost&)>& script) {
    // Hosted mode: the recognition manager only keeps the live feed here.
    change_settings([](auto& s) { s.recognition_mode = settings::RecognitionMode::Hosted; });
    script(*host_);
    transcription::TranscriptionManagerConfig config;
    config.settings = store_;
    auto recognition = transcription::TranscriptionManager::create(config);
    manager();
    TranscribeParts parts;
    parts.settings = store_;
    parts.transcription = recognition;
    parts.recording = manager_;
    parts.app_context = std::make_shared<AppContextSlot>();
    parts.executor = std::make_shared<Executor>();
    parts.spawn_after_stop = [](AfterStopRequest) {};
    testing::RecordedCalls calls;
    auto ui = std::make_shared<testing::UiDouble>(calls);
    TranscribeAction action({make_transcribe_ports(std::move(parts)), ui}, false);
    action.start("transcribe", "ctrl+space");
    EXPECT_FALSE(manager_->is_recording());
    recognition->shutdown();
    return ui->notices;
  }
};

TEST_F(TranscribeOnTheRecordingManager, AFailedStartIsToldByWhatTheAudioSystemReported) {
  struct Case {
    const char* name;
    std::function<void(audio_io::fake::FakeHost&)> script;
    const char* body;  // none: reported as a microphone that does not answer
  };
  const Case cases[] = {
      {"access refused",
       [](auto& host) {
         host.update_device("mic", [](auto& d) { d.build_error = audio_io::AudioError::permission_denied("refused"); });
       },
       "notice.micPermission"},
      {"no microphone", [](auto& host) { host.remove_device("mic"); }, "notice.noInputDevice"},
      {"other failure, worded like a refusal",
       [](auto& host) {
         host.update_device("mic", [](auto& d) { d.build_error = audio_io::AudioError::backend("Access is denied"); });
       },
       "notice.recordingFailed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh microphone for each case (the host itself stays: the
    // fixture's microphone thread delivers into it).
    host_->remove_device("mic");
    host_->add_device(capture_device("mic", "2- Pipe Mic"));
    host_->set_default(audio_io::DataFlow::Capture, "mic");
    if (manager_) manager_->shutdown();
    manager_.reset();
    const auto notices = press(c.script);
    ASSERT_EQ(notices.size(), 1U);
    EXPECT_EQ(notices[0].body_key, c.body);
  }
}

}  // namespace
}  // namespace parlavo::dictation
