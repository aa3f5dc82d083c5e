// The tray on the framework's AppIndicator tray of the test display: the
// menu a tray host reads over D-Bus, a click on it reaching the action, and
// the busy shape after a state change.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <map>

#include "desktop/dbus_menu_client.hpp"
#include "desktop/display_support.hpp"
#include "support.hpp"
#include "tray/desktop_tray.hpp"

namespace parlavo::tray::testing {
namespace {

using fw::testing::MenuClient;
using fw::testing::run_until;

// Gives a fixed dark answer for the system, so the picture does not depend on the theme of the
// desktop the test runs on.
class DarkTheme final : public SystemTheme {
 public:
  std::optional<bool> system_is_light() override { return false; }
  std::optional<bool> main_window_is_light() override { return std::nullopt; }
};

TEST(DesktopTrayTest, TheExportedMenuFollowsTheLanguageAndTheStateAndItsClicksReachTheActions) {
  PARLAVO_REQUIRE_DISPLAY();
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  MainLoop loop;
  fw::MainThread main(loop);
  TempDir dir("desktop-tray");
  auto store = make_store(dir.path());
  // Set before the tray starts, so that the first exported menu is already in German and the
  // labels below can be waited for.
  change(*store, [](settings::AppSettings& s) { s.app_language = "de"; });
  auto neighbours = std::make_shared<RecordingNeighbours>();
  auto tray = start_desktop_tray(main, {.settings = store,
                                        .neighbours = neighbours,
                                        .theme = std::make_shared<DarkTheme>(),
                                        .mask = nullptr,
                                        .windows = nullptr,
                                        .clear_start_window = {},
                                        .resource_dir = PARLAVO_SOURCE_DIR,
                                        .history_db = dir.path() / "history.db",
                                        .help_base = "https://help.example",
                                        .no_tray = false});
  ASSERT_TRUE(tray.indicator);
  MenuClient reader(loop, tray.indicator->menu_object_path());
  std::map<std::string, int> labels;
  // The menu arrives over D-Bus while the loop runs, so it is read again on every try until the
  // expected entries are there. The map is replaced each time and keeps the ids of the last read,
  // which the click below uses.
  ASSERT_TRUE(run_until(loop, [&] {
    labels = reader.labels();
    return labels.contains("Parlavo öffnen") && labels.contains("Nach Updates suchen");
  }));
  ASSERT_TRUE(reader.click(labels["Hilfe"]));
  // The click only sends a message; the action runs when the loop handles it, so its call has to
  // be waited for.
  ASSERT_TRUE(run_until(loop, [&] { return !neighbours->calls().empty(); }));
  EXPECT_EQ(neighbours->calls(), std::vector<std::string>{"open:https://help.example/de/"});

  // Leaving idle swaps the menu for the busy one, which offers cancelling and has no update check.
  tray.icon->change_tray_icon(TrayIconState::Recording);
  ASSERT_TRUE(run_until(loop, [&] {
    labels = reader.labels();
    return labels.contains("Abbrechen");
  }));
  // Looks at the same read that contained the cancel entry, so the old menu cannot be what is
  // checked here.
  EXPECT_FALSE(labels.contains("Nach Updates suchen"));
}

}  // namespace
}  // namespace parlavo::tray::testing
