/*
 * Turns calls on the dictation UI into short text entries in a log that other doubles of the same
 * test can share, so one string shows the order across ports. Notices are also kept whole, for
 * tests that check more than the body key. The log is held by reference and must outlive the
 * double.
 */
#pragma once
// The overlay, tray and notice cards in memory: every call is noted in order.

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "dictation/ui_ports.hpp"
#include "coordinator_doubles.hpp"

namespace parlavo::dictation::testing {

class UiDouble final : public DictationUi {
 public:
  explicit UiDouble(RecordedCalls& calls) : calls_(calls) {}

  void show_overlay(OverlayShow state) override {
    calls_.add(state == OverlayShow::Starting       ? "overlay:starting"
               : state == OverlayShow::Recording    ? "overlay:recording"
               : state == OverlayShow::Transcribing ? "overlay:transcribing"
                                                    : "overlay:processing");
  }
  void hide_overlay() override { calls_.add("overlay:hide"); }
  void show_cancelled_outcome() override { calls_.add("overlay:cancelled"); }
  void show_clipboard_outcome() override { calls_.add("overlay:clipboard"); }
  void show_failed_outcome() override { calls_.add("overlay:failed"); }
  bool outcome_is_newest() const override { return outcome_newest; }
  void set_tray(TrayState state) override {
    calls_.add(state == TrayState::Idle ? "tray:idle" : state == TrayState::Recording ? "tray:recording"
                                                                                       : "tray:transcribing");
  }
  void raise_notice(Notice notice) override {
    std::lock_guard lock(mutex_);
    // The body key has to be read before the notice is moved into the list.
    calls_.add("notice:" + notice.body_key);
    notices.push_back(std::move(notice));
  }

  // Set by the test alone: showing an outcome does not change it, so a test decides what the code
  // under test is told.
  std::atomic<bool> outcome_newest{false};
  std::mutex mutex_;
  std::vector<Notice> notices;

 private:
  RecordedCalls& calls_;
};

}  // namespace parlavo::dictation::testing
