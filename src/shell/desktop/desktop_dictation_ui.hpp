#pragma once
// The dictation's overlay, tray icon and notice cards on the desktop: the
// recording overlay window, the tray icon's state and the notice center.

#include <memory>

#include "delivery/correction/correction_learning.hpp"
#include "dictation/ui_ports.hpp"
#include "notices/notice.hpp"
#include "shell/desktop/late_slot.hpp"

namespace parlavo::notices {
class NoticeCenter;
}
namespace parlavo::overlay {
class RecordingOverlay;
}
namespace parlavo::tray {
struct DesktopTray;
}

namespace parlavo::shell {

// Each of the three may be missing on a desktop that could not make it.
class DesktopDictationUi final : public dictation::DictationUi {
 public:
  DesktopDictationUi(LateSlot<overlay::RecordingOverlay> overlay, std::shared_ptr<const tray::DesktopTray> tray,
                     LateSlot<notices::NoticeCenter> notices)
      : overlay_(std::move(overlay)), tray_(std::move(tray)), notices_(std::move(notices)) {}

  void show_overlay(dictation::OverlayShow state) override;
  void hide_overlay() override;
  void show_cancelled_outcome() override;
  void show_clipboard_outcome() override;
  void show_failed_outcome() override;
  bool outcome_is_newest() const override;
  void set_tray(dictation::TrayState state) override;
  void raise_notice(dictation::Notice notice) override;

 private:
  LateSlot<overlay::RecordingOverlay> overlay_;
  std::shared_ptr<const tray::DesktopTray> tray_;
  LateSlot<notices::NoticeCenter> notices_;
};

// The card that announces a learned word or replacement, with its take-back.
notices::Notice learned_card(const delivery::field_watch::LearnedNotice& learned);

}  // namespace parlavo::shell
