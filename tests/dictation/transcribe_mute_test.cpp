#include <gtest/gtest.h>

#include "../recording/fixture.hpp"

namespace parlavo::recording {
namespace {

using namespace rectest;

class DictationMute : public RecordingManagerTest {
 protected:
  DictationMute() { change_settings([](auto& s) { s.mute_while_recording = true; }); }
};

// The on-demand start mutes 100 ms after the recording began; a dictation
// stopped before that must not be muted afterwards, although its recording
// is still running until the pipeline takes it.
TEST_F(DictationMute, ADelayedMuteAfterTheStopIsNotApplied) {
  auto& m = manager();
  ASSERT_TRUE(m.try_start_recording("transcribe", 0));
  m.withdraw_dictation_mute();  // the stop action
  m.apply_mute();               // the delayed feedback thread, late
  EXPECT_NE(endpoints_->output_mute(), true);
  ASSERT_TRUE(m.is_recording());

  // The next dictation mutes as before.
  m.cancel_current_operation();
  ASSERT_TRUE(m.try_start_recording("transcribe", 0));
  m.apply_mute();
  EXPECT_EQ(endpoints_->output_mute(), true);
}

}  // namespace
}  // namespace parlavo::recording
