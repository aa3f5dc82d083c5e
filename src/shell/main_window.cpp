/*
 * Describes the main window, chooses the web views' data folder and builds the window through
 * functions the caller passes in. The one-argument webview_data_directory collects the process's
 * environment and portable setting, then leaves the choice to the overload that depends on its
 * arguments alone.
 */
#include "shell/main_window.hpp"

#include <cstdlib>

#include "settings/data_dir.hpp"
#include "shell/window_theme.hpp"

namespace parlavo::shell {
namespace fs = std::filesystem;

fw::WindowOptions main_window_options() {
  fw::WindowOptions options;
  options.label = kMainWindowLabel;
  options.page = "/";
  options.title = "Parlavo";
  options.inner_size = {1100, 720};
  options.min_inner_size = fw::SizeLogical{860, 560};
  options.visible = false;
  return options;
}

std::optional<fs::path> webview_data_directory(bool fresh_profile, const std::optional<fs::path>& portable_dir,
                                               const std::optional<fs::path>& local_data_dir) {
  if (fresh_profile) {
    // A fresh-profile run does not fall back to the portable folder when the local one is unknown.
    if (!local_data_dir) return std::nullopt;
    return *local_data_dir / kFreshProfileFolder;
  }
  if (portable_dir) return *portable_dir / kPortableProfileFolder;
  return std::nullopt;
}

std::optional<fs::path> webview_data_directory(bool fresh_profile) {
  auto local = settings::per_user_data_dir([](const char* name) { return std::getenv(name); });
  return webview_data_directory(fresh_profile, settings::PORTABLE_DATA_DIR.get(),
                                local ? std::optional<fs::path>(*local) : std::nullopt);
}

Status build_main_window(const std::function<Status(const fw::WindowOptions&)>& create_window,
                         const std::function<std::optional<fw::Theme>()>& effective_theme) {
  // The theme is asked for once the window exists; after a failed build neither the theme nor the
  // caption is touched.
  if (auto built = create_window(main_window_options()); !built) return built;
  apply_caption_colour(effective_theme());
  return {};
}

}  // namespace parlavo::shell
