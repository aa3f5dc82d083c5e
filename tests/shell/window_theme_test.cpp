/*
 * Checks how the theme setting reaches the window, which caption colour follows from the theme
 * then in force, and with which options and data folder the main window is built.
 * apply_window_theme and build_main_window reach the host through callbacks, which FakeHost and a
 * few lambdas supply. The caption colour is computed and logged at debug level but not applied, so
 * the tests read it from the captured log.
 */
#include "shell/window_theme.hpp"

#include <gtest/gtest.h>

#include "tests/support/log_capture.hpp"
#include "shell/main_window.hpp"

namespace parlavo::shell {
namespace {

using parlavo::testing::LogCapture;

TEST(WindowTheme, TheSettingMapsToTheWindowThemeAndItsCaptionColour) {
  struct Case {
    settings::Theme setting;
    std::optional<fw::Theme> window;
  };
  for (const Case& c : {Case{settings::Theme::System, std::nullopt}, Case{settings::Theme::Light, fw::Theme::Light},
                        Case{settings::Theme::Dark, fw::Theme::Dark}}) {
    EXPECT_EQ(window_theme_for(c.setting), c.window);
  }
  struct Colour {
    std::optional<fw::Theme> effective;
    std::uint32_t colour;
  };
  // An unknown effective theme gets the same colour as the light one.
  for (const Colour& c : {Colour{fw::Theme::Dark, 0x00191C1D}, Colour{fw::Theme::Light, 0x00ECF2F5},
                          Colour{std::nullopt, 0x00ECF2F5}}) {
    EXPECT_EQ(caption_colour_for(c.effective), c.colour);
  }
}

// A host whose process-wide theme follows what is set, over a system look.
struct FakeHost {
  bool main_exists = true;
  bool setting_fails = false;
  fw::Theme system = fw::Theme::Dark;
  // Empty means that the system look applies. A set theme wins over it, and clearing the theme
  // brings the system look back.
  std::optional<fw::Theme> explicit_theme;
  std::vector<std::optional<fw::Theme>> set_calls;

  ThemedWindows windows() {
    return {.main_window_exists = [this] { return main_exists; },
            .set_window_theme = [this](std::optional<fw::Theme> theme) -> Status {
              set_calls.push_back(theme);
              // The call is recorded before this check and the theme changed after it, so a
              // refused theme shows up in set_calls but has no effect.
              if (setting_fails) return fail("no settings object");
              explicit_theme = theme;
              return {};
            },
            .effective_theme = [this] { return std::optional(explicit_theme.value_or(system)); }};
  }
};

std::vector<std::string> caption_lines(const LogCapture& logs) {
  return logs.messages("parlavo_app_lib::title_bar", spdlog::level::debug);
}

TEST(WindowTheme, AppliesTheThemeThenComputesTheCaptionWithoutApplyingIt) {
  LogCapture logs;
  FakeHost host;
  apply_window_theme(host.windows(), settings::Theme::Light);
  apply_window_theme(host.windows(), settings::Theme::System);  // the system is dark

  // The System setting is passed on as an empty theme, not as the dark one it resolves to.
  EXPECT_EQ(host.set_calls, (std::vector<std::optional<fw::Theme>>{fw::Theme::Light, std::nullopt}));
  const auto lines = caption_lines(logs);
  ASSERT_EQ(lines.size(), 2u);
  // The light colour shows that the theme is set before the effective one is read; the other way
  // round, this line would carry the system's dark colour.
  EXPECT_NE(lines[0].find("0x00ECF2F5"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("0x00191C1D"), std::string::npos) << lines[1];
  EXPECT_TRUE(lines[0].starts_with("Title bar colour not applied: "));
}

TEST(WindowTheme, WithoutAMainWindowNothingChangesAndNothingIsLogged) {
  LogCapture logs;
  FakeHost host;
  host.main_exists = false;
  apply_window_theme(host.windows(), settings::Theme::Dark);
  EXPECT_TRUE(host.set_calls.empty());
  // Not even a caption line may appear: a missing main window ends the work before a theme is set.
  EXPECT_TRUE(logs.lines().empty());
}

TEST(WindowTheme, AThemeThatCannotBeSetStillGivesTheCaptionOfTheCurrentTheme) {
  LogCapture logs;
  FakeHost host;
  host.setting_fails = true;
  apply_window_theme(host.windows(), settings::Theme::Light);
  // The host's error text follows the colon, and the failure does not stop the caption step.
  EXPECT_EQ(logs.messages("parlavo_app_lib::shortcut", spdlog::level::warn),
            std::vector<std::string>{"Failed to apply window theme: no settings object"});
  const auto lines = caption_lines(logs);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("0x00191C1D"), std::string::npos) << lines[0];  // still the dark system look
}

TEST(MainWindow, IsBuiltHiddenAtItsSizesThenGetsItsCaption) {
  LogCapture logs;
  std::optional<fw::WindowOptions> created;
  auto built = build_main_window(
      [&](const fw::WindowOptions& options) -> Status {
        // Copied, because the options are passed by reference and are looked at after the build
        // has returned.
        created = options;
        return {};
      },
      [] { return std::optional(fw::Theme::Dark); });
  ASSERT_TRUE(built);
  ASSERT_TRUE(created);
  EXPECT_EQ(created->label, "main");
  EXPECT_EQ(created->page, "/");
  EXPECT_EQ(created->title, "Parlavo");
  EXPECT_EQ(created->inner_size.width, 1100);
  EXPECT_EQ(created->inner_size.height, 720);
  ASSERT_TRUE(created->min_inner_size);
  EXPECT_EQ(created->min_inner_size->width, 860);
  EXPECT_EQ(created->min_inner_size->height, 560);
  EXPECT_FALSE(created->visible);
  EXPECT_EQ(caption_lines(logs).size(), 1u);
}

TEST(MainWindow, AFailedBuildReturnsTheHostsErrorAndPaintsNothing) {
  LogCapture logs;
  auto built = build_main_window([](const fw::WindowOptions&) -> Status { return fail("no display"); },
                                 [] { return std::optional(fw::Theme::Dark); });
  // The host's error comes back unchanged, and with no window built the caption step is left out.
  EXPECT_EQ(built, Status(fail("no display")));
  EXPECT_TRUE(caption_lines(logs).empty());
}

TEST(MainWindow, TheWebViewDataFolderFollowsTheProfileAndPortableMode) {
  namespace fs = std::filesystem;
  const fs::path portable = "/opt/parlavo/Data";
  const fs::path local = "/home/u/.local/share/com.parlavo.app";
  struct Case {
    bool fresh;
    std::optional<fs::path> portable, local, folder;
  };
  // A fresh profile goes under the local data folder even in portable mode, and without that
  // folder the answer is empty although the portable one is known. For the normal profile the
  // portable folder decides: with it the answer is its webview subfolder, without it the answer is
  // empty.
  const std::vector<Case> cases = {
      {false, std::nullopt, local, std::nullopt},
      {false, portable, local, portable / "webview"},
      {true, std::nullopt, local, local / "webview-ausweich"},
      {true, portable, local, local / "webview-ausweich"},
      {true, portable, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(webview_data_directory(c.fresh, c.portable, c.local), c.folder)
        << c.fresh << " " << c.portable.value_or("-") << " " << c.local.value_or("-");
  }
}

}  // namespace
}  // namespace parlavo::shell
