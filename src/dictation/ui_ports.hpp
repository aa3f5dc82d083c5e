#pragma once
// What the dictation actions need from the overlay, the tray and the notice
// cards. The application wires these to its windows; tests use doubles.

#include <string_view>

#include "managers/audio/notice.hpp"

namespace parlavo::dictation {

using recording::Notice;
using recording::NoticeLevel;

enum class OverlayShow { Starting, Recording, Transcribing, Processing };
enum class TrayState { Idle, Recording, Transcribing };

class DictationUi {
 public:
  virtual ~DictationUi() = default;
  virtual void show_overlay(OverlayShow state) = 0;
  virtual void hide_overlay() = 0;
  // Shows "cancelled" and hides the overlay a little later on its own.
  virtual void show_cancelled_outcome() = 0;
  // Shows "clipboard" (the text was left there, nothing pasted) and hides
  // the overlay a little later on its own.
  virtual void show_clipboard_outcome() = 0;
  // Shows "failed" (recognition gave no text) and hides the overlay a little
  // later on its own.
  virtual void show_failed_outcome() = 0;
  // An outcome display is still the newest overlay state.
  virtual bool outcome_is_newest() const = 0;
  virtual void set_tray(TrayState state) = 0;
  virtual void raise_notice(Notice notice) = 0;
};

Notice sign_in_required_notice();

}  // namespace parlavo::dictation
