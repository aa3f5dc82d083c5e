// The window in front read from sway's tree and window events: native and
// XWayland windows, floating ones, and a focus that is on no window.

#include <gtest/gtest.h>

#include "platform/sway/sway_windows.hpp"

namespace parlavo::platform::sway {
namespace {

// Window 9 hangs under floating_nodes rather than nodes, so a search has to go down both lists to
// reach the focused window. Its app_id is null and its names stand in window_properties, while 7
// and 8 carry an app_id and no such properties.
const auto kTree = nlohmann::json::parse(R"({
  "id": 1, "type": "root", "focused": false, "nodes": [
    {"id": 3, "type": "output", "focused": false, "nodes": [
      {"id": 4, "type": "workspace", "focused": false,
       "nodes": [
         {"id": 7, "type": "con", "focused": false, "pid": 700, "app_id": "org.gnome.TextEditor",
          "visible": true, "nodes": []}],
       "floating_nodes": [
         {"id": 9, "type": "floating_con", "focused": true, "pid": 900, "app_id": null, "visible": true,
          "window_properties": {"class": "XTerm", "instance": "xterm"}, "nodes": []}]},
      {"id": 5, "type": "workspace", "focused": false, "nodes": [
         {"id": 8, "type": "con", "focused": false, "pid": 800, "app_id": "kitty", "visible": false,
          "nodes": []}]}]}]})");

TEST(SwayTree, TheFocusedWindowAndOthersAreFoundWithWhatNamesTheirProgram) {
  const auto focused = focused_window(kTree);
  ASSERT_TRUE(focused);
  // The null app_id comes out as an empty string, and the instance xterm stands before the class
  // XTerm.
  EXPECT_EQ(*focused, (SwayWindow{9, 900, "", "xterm", "XTerm", true}));
  const auto native = find_window(kTree, 7);
  ASSERT_TRUE(native);
  EXPECT_EQ(*native, (SwayWindow{7, 700, "org.gnome.TextEditor", "", "", true}));
  const auto hidden = find_window(kTree, 8);
  ASSERT_TRUE(hidden);
  EXPECT_FALSE(hidden->visible);
  // A workspace or output is no window.
  EXPECT_EQ(find_window(kTree, 4), std::nullopt);
  EXPECT_EQ(find_window(kTree, 42), std::nullopt);
}

// Holding the focus is not enough: node 4 is focused but is a workspace, so the answer is nullopt.
// Its parents have no focused key, which has to read as not focused.
TEST(SwayTree, AFocusOnAnEmptyWorkspaceIsNoWindow) {
  const auto tree = nlohmann::json::parse(R"({"id": 1, "type": "root", "nodes": [
    {"id": 3, "type": "output", "nodes": [{"id": 4, "type": "workspace", "focused": true, "nodes": []}]}]})");
  EXPECT_EQ(focused_window(tree), std::nullopt);
  EXPECT_EQ(window_of(nlohmann::json::parse(R"({"id": 4, "type": "workspace"})")), std::nullopt);
  // A default-constructed json is null, not an object, and must give nullopt rather than throw.
  EXPECT_EQ(window_of(nlohmann::json()), std::nullopt);
}

}  // namespace
}  // namespace parlavo::platform::sway
