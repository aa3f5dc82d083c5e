#pragma once
// The windows' light or dark look from the `theme` setting, and the title
// bar colour that goes with each look.

#include <cstdint>
#include <functional>
#include <optional>

#include "framework/core/types.hpp"
#include "runtime/error.hpp"
#include "settings/enums.hpp"

namespace parlavo::shell {

// Caption colours as 0x00BBGGRR values.
inline constexpr std::uint32_t kCaptionColourDark = 0x00191C1D;
inline constexpr std::uint32_t kCaptionColourLight = 0x00ECF2F5;

// The window theme for a `theme` setting: none follows the system.
std::optional<fw::Theme> window_theme_for(settings::Theme theme);

// The caption colour for a window's effective theme; a theme that could not
// be read counts as light.
std::uint32_t caption_colour_for(std::optional<fw::Theme> effective);

// The parts of the host the theme touches. The setter changes the
// process-wide GTK theme that every page follows.
struct ThemedWindows {
  std::function<bool()> main_window_exists;
  std::function<Status(std::optional<fw::Theme>)> set_window_theme;
  // None when the effective theme cannot be read.
  std::function<std::optional<fw::Theme>()> effective_theme;
};

// The caption colour of the main window for its effective theme. The window
// manager draws the title bar of our windows and takes no colour from us, so
// the colour is not applied; a debug line says so. Returns the colour.
std::uint32_t apply_caption_colour(std::optional<fw::Theme> effective);

// Main thread: sets the window theme from the setting (nothing when there is
// no main window), then the caption colour of the resulting theme.
void apply_window_theme(const ThemedWindows& windows, settings::Theme theme);

}  // namespace parlavo::shell
