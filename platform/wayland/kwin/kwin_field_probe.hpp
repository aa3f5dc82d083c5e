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

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "delivery/fields/focused_field.hpp"
#include "delivery/platform.hpp"
#include "platform/wayland/kwin/kwin_active_window.hpp"

namespace parlavo::platform::wayland {

// The field in the program KWin has in front, on the actor thread; null when
// it is unknown, skipped or not found within `budget`.
std::unique_ptr<delivery::fields::FocusedField> probe_kwin_focused_field(
    const std::shared_ptr<delivery::fields::AtspiActor>& actor, const KwinActiveWindow& windows,
    const std::vector<std::string>& exclusions,
    const delivery::fields::ImagePathLookup& image_path = delivery::read_process_image_path,
    std::chrono::milliseconds budget = delivery::fields::kFocusSearchBudget);

// The same as the clipboard restore reads the field.
class KwinFieldProbe final : public delivery::FieldProbe {
 public:
  KwinFieldProbe(std::shared_ptr<delivery::fields::AtspiActor> actor, std::shared_ptr<KwinActiveWindow> windows,
                 std::chrono::milliseconds budget = delivery::fields::kFocusSearchBudget)
      : actor_(std::move(actor)), windows_(std::move(windows)), budget_(budget) {}

  std::unique_ptr<delivery::ProbedField> probe_focused_field(const std::vector<std::string>& exclusions) override;

 private:
  std::shared_ptr<delivery::fields::AtspiActor> actor_;
  std::shared_ptr<KwinActiveWindow> windows_;
  std::chrono::milliseconds budget_;
};

}  // namespace parlavo::platform::wayland
