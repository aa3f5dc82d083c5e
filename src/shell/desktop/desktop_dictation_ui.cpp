/*
 * Translates the dictation's UI calls into calls on the recording overlay, the tray icon and the
 * notice center. The overlay is tested on each call and the tray's icon before each change, so on
 * a desktop without them a dictation runs on with those steps doing nothing. A free function
 * beside the class builds the card for something learned from a correction.
 */
#include "shell/desktop/desktop_dictation_ui.hpp"

#include "notices/notice_center.hpp"
#include "notices/recording_cards.hpp"
#include "overlay/recording_overlay.hpp"
#include "shell/desktop/desktop_adapters.hpp"
#include "tray/desktop_tray.hpp"
#include "tray/tray_icon.hpp"

namespace parlavo::shell {

using dictation::OverlayShow;
using dictation::TrayState;

// The switch has no default, so a compiler that warns about unhandled enum values points here when
// a state is added.
void DesktopDictationUi::show_overlay(OverlayShow state) {
  if (!overlay_) return;
  switch (state) {
    case OverlayShow::Starting:
      overlay_->show_recording_overlay("starting");
      return;
    case OverlayShow::Recording:
      overlay_->show_recording_overlay("recording");
      return;
    case OverlayShow::Transcribing:
      overlay_->show_recording_overlay("transcribing");
      return;
    case OverlayShow::Processing:
      overlay_->show_recording_overlay("processing");
      return;
  }
}

void DesktopDictationUi::hide_overlay() {
  if (overlay_) overlay_->hide_recording_overlay();
}

void DesktopDictationUi::show_cancelled_outcome() {
  if (overlay_) overlay_->show_overlay_outcome(overlay::OverlayOutcome::Cancelled);
}

void DesktopDictationUi::show_clipboard_outcome() {
  if (overlay_) overlay_->show_overlay_outcome(overlay::OverlayOutcome::Clipboard);
}

void DesktopDictationUi::show_failed_outcome() {
  if (overlay_) overlay_->show_overlay_outcome(overlay::OverlayOutcome::Failed);
}

// True while the overlay refuses to be hidden, which is how it protects an outcome still on show.
// Without an overlay there is nothing to protect and the answer is false.
bool DesktopDictationUi::outcome_is_newest() const { return overlay_ && !overlay_->may_hide(); }

void DesktopDictationUi::set_tray(TrayState state) {
  if (!tray_->icon) return;
  switch (state) {
    case TrayState::Idle:
      tray_->icon->change_tray_icon(tray::TrayIconState::Idle);
      return;
    case TrayState::Recording:
      tray_->icon->change_tray_icon(tray::TrayIconState::Recording);
      return;
    case TrayState::Transcribing:
      tray_->icon->change_tray_icon(tray::TrayIconState::Transcribing);
      return;
  }
}

void DesktopDictationUi::raise_notice(dictation::Notice notice) { raise_card(notices_, notices::card_of(notice)); }

// Chooses the take-back by kind. A replacement needs both sides to be found again: spoken "par
// lavo" and written "Parlavo" give a ReplacementUndo with that pair. Any other kind is treated as
// a single learned word.
notices::Notice learned_card(const delivery::field_watch::LearnedNotice& learned) {
  auto card = notices::Notice::make(notices::NoticeLevel::Info, learned.title_key, learned.body_key, learned.values);
  using Kind = delivery::field_watch::LearnedUndo::Kind;
  if (learned.undo.kind == Kind::Replacement) {
    card.undo = notices::ReplacementUndo{learned.undo.spoken, learned.undo.written};
  } else {
    card.undo = notices::WordUndo{learned.undo.word};
  }
  return card;
}

}  // namespace parlavo::shell
