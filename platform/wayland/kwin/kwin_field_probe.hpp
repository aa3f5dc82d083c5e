#pragma once
// The focused field on KDE Plasma's Wayland session, through the
// accessibility bus. There the bus does not tell which window is in front
// (no global coordinates to match a window by, and a window's ACTIVE state
// and focus events may come late or not at all): the KWin script names the
// program in front, and the field is looked for in that program only. First
// the element the bus's focus events last named there, when it still holds
// the focus and is editable (a lookup of one or two calls, as elsewhere);
// only when nothing is known, a search of its active (else any showing)
// window for the focused editable element, which is then followed as if the
// bus had named it, else for its one editable text element. Two or more
// editable elements and none focused leave the field unknown rather than
// guessed. The rules of the X11 probe hold: no field of an excluded
// program, no password field, and the search ends within its time.

#include <memory>

#include "platform/api/accessible_fields.hpp"
#include "platform/wayland/kwin/kwin_active_window.hpp"

namespace parlavo::platform::atspi {
class AtspiActor;
}

namespace parlavo::platform::wayland {

// The field in the program KWin has in front, searched on the actor thread;
// nothing when it is unknown, refused or not found within the search's time.
class KwinFieldFinder final : public FieldFinder {
 public:
  KwinFieldFinder(std::shared_ptr<atspi::AtspiActor> actor, std::shared_ptr<KwinActiveWindow> windows)
      : actor_(std::move(actor)), windows_(std::move(windows)) {}

  FoundField find_focused_field(const FieldSearch& search) override;

 private:
  std::shared_ptr<atspi::AtspiActor> actor_;
  std::shared_ptr<KwinActiveWindow> windows_;
};

}  // namespace parlavo::platform::wayland
