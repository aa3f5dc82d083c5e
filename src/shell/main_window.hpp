#pragma once
// The main window as it is built, and where every window's web view keeps its
// data.

#include <filesystem>
#include <functional>
#include <optional>

#include "framework/core/types.hpp"
#include "framework/core/window.hpp"
#include "runtime/error.hpp"

namespace parlavo::shell {

inline constexpr std::string_view kMainWindowLabel = "main";
// The profile a restart after a stuck start-up uses instead of the normal one.
inline constexpr std::string_view kFreshProfileFolder = "webview-ausweich";
inline constexpr std::string_view kPortableProfileFolder = "webview";

// Label, start page, title, sizes; created hidden, shown by whoever shows the
// main window.
fw::WindowOptions main_window_options();

// The web views' data folder, shared by every window of the process: on a
// fresh-profile run "webview-ausweich" in the local data folder (none when
// that is unknown); otherwise in portable mode "webview" in the portable data
// folder; otherwise none (the web view's default).
std::optional<std::filesystem::path> webview_data_directory(bool fresh_profile,
                                                            const std::optional<std::filesystem::path>& portable_dir,
                                                            const std::optional<std::filesystem::path>& local_data_dir);

// The same for this process: the portable decision and $XDG_DATA_HOME (or
// ~/.local/share) with the application identifier.
std::optional<std::filesystem::path> webview_data_directory(bool fresh_profile);

// Main thread: builds the main window through `create_window` and, when it
// was built, applies the caption colour of its effective theme. The error of
// a failed build is returned unchanged.
Status build_main_window(const std::function<Status(const fw::WindowOptions&)>& create_window,
                         const std::function<std::optional<fw::Theme>()>& effective_theme);

}  // namespace parlavo::shell
