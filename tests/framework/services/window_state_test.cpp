/*
 * Checks how window positions and sizes survive a restart through one JSON file keyed by window
 * label. Geometry is remembered in memory and reaches the file on save or at application exit; a
 * second service on the same folder plays the next start. Labels on the deny list are neither
 * written nor read back.
 */
#include "framework/services/window_state.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/app_fixture.hpp"
#include "support/temp_dir.hpp"

namespace parlavo::fw {
namespace {

using nlohmann::json;

// The two overlay labels are the deny list. A test that must know the name of a file kept aside
// passes a manual clock.
WindowStateOptions options_in(const std::filesystem::path& dir, std::shared_ptr<Clock> clock = make_system_clock()) {
  return WindowStateOptions{dir, ".window-state.json", {"recording_overlay", "notice_overlay"}, std::move(clock)};
}

TEST(WindowState, RoundTripWithoutTheDeniedWindows) {
  testing::TempDir dir;
  const WindowGeometry main{{10, 20, 1100, 720}, true};
  {
    WindowStateService state(options_in(dir.path));
    state.remember("main", main);
    state.remember("recording_overlay", {{0, 0, 344, 52}, false});
    ASSERT_TRUE(state.save());
  }
  const auto file = dir.path / ".window-state.json";
  EXPECT_EQ(json::parse(testing::read_file(file)),
            (json{{"main", {{"x", 10}, {"y", 20}, {"width", 1100}, {"height", 720}, {"maximized", true}}}}));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  WindowStateService again(options_in(dir.path));
  EXPECT_EQ(again.recall("main"), main);
  EXPECT_EQ(again.recall("recording_overlay"), std::nullopt);
}

TEST(WindowState, DeniedLabelsInTheFileAreIgnored) {
  testing::TempDir dir;
  // Written by hand, since save leaves out denied labels and could not produce this file.
  testing::write_file(dir.path / ".window-state.json",
                      R"({"notice_overlay":{"x":1,"y":2,"width":3,"height":4,"maximized":false}})");
  WindowStateService state(options_in(dir.path));
  EXPECT_EQ(state.recall("notice_overlay"), std::nullopt);
}

TEST(WindowState, AnUnreadableFileIsKeptAsideNotOverwritten) {
  testing::TempDir dir;
  auto clock = std::make_shared<ManualClock>();
  const auto file = dir.path / ".window-state.json";
  // Cut-off JSON: the old text must survive under another name while save writes a valid file at
  // the original path.
  testing::write_file(file, "[1, 2");
  WindowStateService state(options_in(dir.path, clock));
  EXPECT_EQ(state.recall("main"), std::nullopt);
  state.remember("main", {{1, 2, 300, 400}, false});
  ASSERT_TRUE(state.save());
  auto aside = file;
  aside += ".corrupt-" + std::to_string(clock->unix_millis());
  EXPECT_EQ(testing::read_file(aside), "[1, 2");
  EXPECT_TRUE(json::parse(testing::read_file(file)).contains("main"));
}

TEST(WindowState, ExitSavesTheWindowsTheHostStillHas) {
  testing::TempDir dir;
  testing::AppFixture f({}, [&](AppBuilder& b) {
    b.service(std::make_shared<WindowStateService>(options_in(dir.path)))
        .setup([](App& app) -> std::expected<void, std::string> {
          app.exit(0);
          return {};
        });
  });
  // Set after the build and before run, with no call to remember, so the saved width of 900 shows
  // that the exit reads the host's windows.
  f.host->window("main")->geometry = {{5, 6, 900, 600}, false};
  f.host->window("notice_overlay")->geometry = {{7, 8, 364, 174}, false};
  EXPECT_EQ(f.app->run(), 0);
  const auto doc = json::parse(testing::read_file(dir.path / ".window-state.json"));
  EXPECT_EQ(doc.size(), 1u);
  EXPECT_EQ(doc["main"]["width"], 900);
}

}  // namespace
}  // namespace parlavo::fw
