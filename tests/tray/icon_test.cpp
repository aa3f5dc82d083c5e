// The tray state's changes: pictures by state, theme and field watch, the
// menu-key mask, the window events.

#include <gtest/gtest.h>

#include "support.hpp"
#include "tray/desktop_theme.hpp"
#include "tray/menu.hpp"
#include "tray/tray_icon.hpp"

namespace parlavo::tray::testing {
namespace {

// An empty value means that this source states nothing. Tests set both fields between calls, and
// the tray sees the change because it shares the object.
class FixedTheme final : public SystemTheme {
 public:
  std::optional<bool> system_is_light() override { return system; }
  std::optional<bool> main_window_is_light() override { return window; }
  std::optional<bool> system, window;
};

// Stands in for the keyboard: a test decides whether menu keys are held, and the count shows how
// often the mask key was sent.
class CountingMask final : public MenuKeyMask {
 public:
  bool menu_keys_down() override { return keys_down; }
  int inject_mask_key() override {
    ++injections;
    return 2;
  }
  bool keys_down = false;
  int injections = 0;
};

// Writes each call as one string of action, window label and, for captions, the tone, so a test
// can compare order and arguments together.
class RecordingWindows final : public TrayWindows {
 public:
  Status hide(std::string_view label) override {
    calls.push_back("hide:" + std::string(label));
    return {};
  }
  void apply_caption_colour(std::string_view label, bool light) override {
    calls.push_back("caption:" + std::string(label) + (light ? ":light" : ":dark"));
  }
  std::vector<std::string> calls;
};

// The tray and the menu are given the same shared state. That is how a state set through the tray
// decides which menu is built.
class IconTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Writes eight files, four stems each with and without the dark suffix. They only have to
    // exist, so their content is not a real picture.
    for (const auto* stem : {"idle", "learning", "recording", "transcribing"}) {
      for (const auto* tint : {"", "_dark"}) {
        settings::testing::write_text(dir.path() / "resources" / (std::string("tray_") + stem + tint + ".png"), "png");
      }
    }
  }
  // The host is a parameter so that a test can pass null for a tray without an icon. The callback
  // points into the fixture, so the tray must not outlive it.
  TrayIcon make(std::shared_ptr<TrayIconHost> host) {
    return TrayIcon({.shared = shared,
                     .menu = menu,
                     .icon = std::move(host),
                     .theme = theme,
                     .mask = mask,
                     .windows = windows,
                     .clear_start_window = [this] { ++start_window_clears; },
                     .resource_dir = dir.path()});
  }
  // Cuts off the temporary directory, so the expected paths are the same on every run.
  std::string picture() const { return std::filesystem::relative(icon->picture_, dir.path()).string(); }

  TempDir dir{"tray-icon"};
  std::shared_ptr<settings::SettingsStore> store = make_store(dir.path());
  std::shared_ptr<TrayShared> shared = std::make_shared<TrayShared>();
  std::shared_ptr<RecordingNeighbours> neighbours = std::make_shared<RecordingNeighbours>();
  std::shared_ptr<RecordingIcon> icon = std::make_shared<RecordingIcon>();
  std::shared_ptr<TrayMenu> menu = std::make_shared<TrayMenu>(shared, store, neighbours, icon);
  std::shared_ptr<FixedTheme> theme = std::make_shared<FixedTheme>();
  std::shared_ptr<CountingMask> mask = std::make_shared<CountingMask>();
  std::shared_ptr<RecordingWindows> windows = std::make_shared<RecordingWindows>();
  int start_window_clears = 0;
};

TEST_F(IconTest, PictureByStateThemeAndFieldWatch) {
  auto tray = make(icon);
  struct Case {
    TrayIconState state;
    std::optional<bool> system, window;
    bool watching;
    std::string expected;
  };
  // A light theme picks the file with the dark suffix; a dark or unknown one picks the plain file.
  // The system's answer beats the window's: in the second case a dark system with a light window
  // gives the plain picture. A field watch changes the picture only while idle, so the recording
  // case keeps its own.
  const std::vector<Case> cases{
      {TrayIconState::Idle, std::nullopt, std::nullopt, false, "resources/tray_idle.png"},
      {TrayIconState::Idle, false, true, true, "resources/tray_learning.png"},
      {TrayIconState::Recording, false, std::nullopt, true, "resources/tray_recording.png"},
      {TrayIconState::Transcribing, true, false, false, "resources/tray_transcribing_dark.png"},
      // The system states nothing: the main window decides.
      {TrayIconState::Idle, std::nullopt, true, true, "resources/tray_learning_dark.png"},
  };
  for (const auto& c : cases) {
    theme->system = c.system;
    theme->window = c.window;
    if (c.watching) shared->field_watches.started();
    tray.change_tray_icon(c.state);
    EXPECT_EQ(picture(), c.expected);
    // Ends the watch this case started, or the next idle case would show the learning picture too.
    if (c.watching) shared->field_watches.ended();
  }
}

TEST_F(IconTest, MissingPictureKeepsTheOldOneAndStillRebuildsTheMenu) {
  auto tray = make(icon);
  // Sets a first picture, so that there is an old one to keep when the next change fails.
  tray.change_tray_icon(TrayIconState::Idle);
  std::filesystem::remove(dir.path() / "resources/tray_recording.png");
  settings::testing::LogCapture log("parlavo_app_lib::tray");
  tray.change_tray_icon(TrayIconState::Recording);
  EXPECT_EQ(picture(), "resources/tray_idle.png");
  // The message names the file relative to the resource directory, not by its full path.
  EXPECT_EQ(log.at(spdlog::level::err), std::vector<std::string>{"Failed to update tray icon "
                                                                  "'resources/tray_recording.png': No such file or "
                                                                  "directory (os error 2)"});
  // The busy menu is expected although the picture failed: the state change must not stop at the
  // missing file, or the user would have no cancel entry.
  EXPECT_EQ(menu_shape(icon->menu), "cancel,-,open,copy_last_transcript,-,quit");
}

// The injection belongs to the step from idle to busy. Recording sends one mask key, and the move
// to transcribing and its repeat send none, so the count stays at 1. A second step out of idle
// adds nothing when no menu key is held.
TEST_F(IconTest, MenuKeyMaskOncePerStepOutOfIdle) {
  auto tray = make(icon);
  mask->keys_down = true;
  tray.change_tray_icon(TrayIconState::Recording);
  tray.change_tray_icon(TrayIconState::Transcribing);
  tray.change_tray_icon(TrayIconState::Transcribing);
  EXPECT_EQ(mask->injections, 1);
  tray.change_tray_icon(TrayIconState::Idle);
  // One clear after four changes shows that only the return to idle clears the start window.
  EXPECT_EQ(start_window_clears, 1);
  mask->keys_down = false;  // only Ctrl or Shift held
  tray.change_tray_icon(TrayIconState::Recording);
  EXPECT_EQ(mask->injections, 1);
}

TEST_F(IconTest, WithoutAnIconTheStateAndMaskStillChange) {
  auto tray = make(nullptr);
  mask->keys_down = true;
  tray.change_tray_icon(TrayIconState::Recording);
  EXPECT_EQ(shared->state.get(), TrayIconState::Recording);
  EXPECT_EQ(mask->injections, 1);
  tray.refresh_tray_icon();
  tray.set_tray_visibility(false);
  // The menu object still holds this recorder, so a count of zero shows that the tray asked for no
  // rebuild while it had no icon.
  EXPECT_EQ(icon->menus, 0);
  // A theme change without an icon still logs and recolours the main window.
  settings::testing::LogCapture log("parlavo_app_lib");
  tray.on_window_event("main", {WindowEventKind::ThemeChanged, true});
  EXPECT_EQ(log.at(spdlog::level::info), std::vector<std::string>{"Theme changed to: Light"});
  EXPECT_EQ(windows->calls, std::vector<std::string>{"caption:main:light"});
}

TEST_F(IconTest, WindowEvents) {
  auto tray = make(icon);
  // True tells the caller that the close was dealt with: the main window is hidden instead of
  // closed. Other events return false.
  EXPECT_TRUE(tray.on_window_event("main", {WindowEventKind::CloseRequested, false}));
  theme->system = true;
  EXPECT_FALSE(tray.on_window_event("recording_overlay", {WindowEventKind::ThemeChanged, true}));
  EXPECT_EQ(windows->calls, std::vector<std::string>{"hide:main"});  // caption for "main" only
  // The theme change came from the overlay, yet it still renews the picture, because the system
  // theme is asked again.
  EXPECT_EQ(picture(), "resources/tray_idle_dark.png");
  // The one rebuild comes from the theme change; hiding the window causes none.
  EXPECT_EQ(icon->menus, 1);
}

// A refresh renews the picture and the tooltip for the current state but leaves the menu alone,
// unlike a state change, which rebuilds it.
TEST_F(IconTest, RefreshFollowsTheFieldWatchWithoutARebuild) {
  auto tray = make(icon);
  shared->field_watches.started();
  tray.refresh_tray_icon();
  EXPECT_EQ(picture(), "resources/tray_learning.png");
  EXPECT_EQ(icon->tooltip, "Parlavo\nLooking out for corrections in the field you dictated into");
  EXPECT_EQ(icon->menus, 0);
}

class StatedScheme final : public platform::ColourScheme {
 public:
  std::optional<bool> prefers_light() override { return light; }
  std::optional<bool> light;
};

// The desktop's colour scheme decides where it states one, else the
// desktop's GTK theme; the main window's theme is handed through.
TEST(DesktopSystemThemeTest, TheColourSchemeDecidesElseTheDesktopsTheme) {
  struct Case {
    std::optional<bool> scheme, desktop, system;
  };
  // The first two rows set the scheme against the desktop, and the scheme wins both times. The
  // next two leave it empty, so the desktop's answer passes through, and with neither the result
  // stays empty.
  for (const auto& c : std::vector<Case>{{true, false, true},
                                         {false, true, false},
                                         {std::nullopt, false, false},
                                         {std::nullopt, true, true},
                                         {std::nullopt, std::nullopt, std::nullopt}}) {
    auto scheme = std::make_shared<StatedScheme>();
    scheme->light = c.scheme;
    DesktopSystemTheme theme(scheme, [&] { return c.desktop; }, [] { return std::optional<bool>(true); });
    EXPECT_EQ(theme.system_is_light(), c.system) << c.scheme.value_or(-1) << c.desktop.value_or(-1);
    EXPECT_EQ(theme.main_window_is_light(), true);
  }
  // Both a null scheme and an empty window function are accepted: the first falls back to the
  // desktop's theme, the second yields no answer.
  DesktopSystemTheme without_scheme(nullptr, [] { return std::optional<bool>(false); }, {});
  EXPECT_EQ(without_scheme.system_is_light(), false);
  EXPECT_EQ(without_scheme.main_window_is_light(), std::nullopt);
}

}  // namespace
}  // namespace parlavo::tray::testing
