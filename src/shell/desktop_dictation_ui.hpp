#pragma once
// The dictation's overlay, tray icon and notice cards on the desktop: the
// recording overlay window, the tray icon's state and the notice center.

#include <memory>

#include "delivery/correction/correction_learning.hpp"
#include "dictation/ui_ports.hpp"
#include "notices/notice.hpp"
#include "shell/desktop_parts.hpp"

namespace parlavo::shell {

class DesktopDictationUi final : public dictation::DictationUi {
 public:
  explicit DesktopDictationUi(std::shared_ptr<DesktopParts> parts) : parts_(std::move(parts)) {}

  void show_overlay(dictation::OverlayShow state) override;
  void hide_overlay() override;
  void show_cancelled_outcome() override;
  void show_clipboard_outcome() override;
  void show_failed_outcome() override;
  bool outcome_is_newest() const override;
  void set_tray(dictation::TrayState state) override;
  void raise_notice(dictation::Notice notice) override;

 private:
  std::shared_ptr<DesktopParts> parts_;
};

// The card that announces a learned word or replacement, with its take-back.
notices::Notice learned_card(const delivery::field_watch::LearnedNotice& learned);

}  // namespace parlavo::shell
