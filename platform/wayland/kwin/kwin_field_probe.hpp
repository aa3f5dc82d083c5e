#pragma once
// The focused field on KDE Plasma's Wayland session, through the
// accessibility bus. There the bus does not tell which window is in front
// (no global coordinates to match a window by, and under KWin the FOCUSED
// state may be missing): the KWin script names the program in front, and the
// field is looked for in that program only: the element with the FOCUSED
// state in its active (else any showing) window, else its one editable text
// element. Two or more editable elements and no FOCUSED state leave the
// field unknown rather than guessed. The rules of the X11 probe hold: no
// field of an excluded program, no password field, and the search ends
// within its time.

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
