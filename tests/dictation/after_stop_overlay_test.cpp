// The overlay states the pipeline sends through the application's ports: the
// refinement's "processing" goes out as its own live state, a failed
// recognition as the "failed" ended state, and the end of the pipeline
// leaves an ended state on screen for its own timed hide.

#include <gtest/gtest.h>

#include "actions_ui_double.hpp"
#include "dictation/after_stop_ports.hpp"

namespace parlavo::dictation {
namespace {

struct OverlayPorts : ::testing::Test {
  testing::RecordedCalls calls;
  std::shared_ptr<testing::UiDouble> ui = std::make_shared<testing::UiDouble>(calls);
  std::unique_ptr<AfterStopPorts> ports = [this] {
    AfterStopParts parts;
    parts.ui = ui;
    return make_manager_after_stop_ports(std::move(parts));
  }();
};

TEST_F(OverlayPorts, ProcessingAndFailedAreSentAsNamed) {
  ports->show_overlay(OverlayState::Processing);
  ports->show_overlay(OverlayState::Failed);
  EXPECT_EQ(calls.joined(), "overlay:processing overlay:failed");
}

TEST_F(OverlayPorts, TheEndOfAFailedDictationLeavesTheHideToTheOutcome) {
  ports->show_overlay(OverlayState::Failed);
  ui->outcome_newest = true;  // the failed display is still the newest state
  ports->release_overlay();
  EXPECT_EQ(calls.joined(), "overlay:failed tray:idle");
  ui->outcome_newest = false;  // a newer state replaced it
  ports->release_overlay();
  EXPECT_EQ(calls.joined(), "overlay:failed tray:idle overlay:hide tray:idle");
}

}  // namespace
}  // namespace parlavo::dictation
