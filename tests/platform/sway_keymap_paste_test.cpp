// The paste keystroke on the sway test desktop under a Russian layout with
// English beside it (Russian active) and a Russian layout alone: Ctrl+V
// through the program's virtual keyboard pastes into a GTK entry, a Qt line
// edit and a text area in Chromium, each a native Wayland window.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/wayland_desktop.hpp"
#include "tests/delivery/desktop_support.hpp"
#include "tests/platform/platform_test_support.hpp"
#include "tests/support/fieldapp_driver.hpp"
#include "tests/support/kwin_keyboard.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/wayland/sway_support.hpp"

namespace parlavo::platform {
namespace {

using namespace std::chrono_literals;
using test::FieldApp;
using test::FieldToolkit;
using test::TestDesktop;

// The name sway shows for the focused window.
std::string focused_name() {
  const auto tree = test::run_tool_output({"swaymsg", "-t", "get_tree", "-r"}).out;
  const auto json = nlohmann::json::parse(tree, nullptr, false);
  std::function<std::string(const nlohmann::json&)> find = [&](const nlohmann::json& node) -> std::string {
    if (node.value("focused", false) && node.contains("name") && node["name"].is_string()) return node["name"];
    for (const char* children : {"nodes", "floating_nodes"}) {
      if (!node.contains(children)) continue;
      for (const auto& child : node[children]) {
        if (auto name = find(child); !name.empty()) return name;
      }
    }
    return "";
  };
  return json.is_discarded() ? "" : find(json);
}

// A text area in Chromium on Wayland whose page shows its text in the title.
class ChromiumField {
 public:
  explicit ChromiumField(const std::filesystem::path& dir) {
    const auto page = dir / "page.html";
    std::ofstream(page) << "<!doctype html><html><head><meta charset=utf-8><title>loading</title></head><body>"
                           "<textarea id=t></textarea><script>const t = document.getElementById('t');"
                           "t.addEventListener('input', () => { document.title = 'field:' + t.value; });"
                           "t.focus(); document.title = 'field:';</script></body></html>";
    program_ = std::make_unique<test::BackgroundProgram>(std::vector<std::string>{
        "chromium", "--ozone-platform=wayland", "--no-sandbox", "--no-first-run", "--no-default-browser-check",
        "--password-store=basic", "--user-data-dir=" + (dir / "profile").string(), "--app=file://" + page.string()});
  }
  bool shows(const std::string& text, std::chrono::seconds limit = 20s) const {
    return wait_for([&] { return focused_name() == "field:" + text; }, limit);
  }
  Status focus() {
    if (test::run_tool({"swaymsg", "[title=\"^field:\"] focus"}) != 0) return fail("Chromium's window was not focused");
    return {};
  }

 private:
  std::unique_ptr<test::BackgroundProgram> program_;
};

TEST(SwayKeymapPaste, CtrlVPastesUnderARussianLayoutWithAndWithoutEnglish) {
  PARLAVO_REQUIRE_SWAY();
  test::enter_sway();
  if (::testing::Test::HasFatalFailure()) return;
  parlavo::testing::TempDir dir("parlavo-sway-keymaps");
  // The user's keyboard: the seat has one, and its keymap, once a key of it
  // went; the fields take the focus only then.
  std::unique_ptr<test::KwinKeyboard> user;
  // As the user configures it: sway's input configuration, which every
  // keyboard of the seat gets, virtual ones too.
  const auto user_layout = [&](const char* layout) -> Status {
    user.reset();
    if (test::run_tool({"swaymsg", "-q", "input type:keyboard xkb_layout \"" + std::string(layout) + "\""}) != 0) {
      return fail(std::string("sway did not take the layout ") + layout);
    }
    auto keyboard = test::KwinKeyboard::start_sway(layout);
    if (!keyboard) return std::unexpected(keyboard.error());
    if (auto tapped = (*keyboard)->send("tap shift"); !tapped) return tapped;
    user = std::move(*keyboard);
    return {};
  };
  struct LayoutReset {
    ~LayoutReset() { (void)test::run_tool({"swaymsg", "-q", "input type:keyboard xkb_layout us"}); }
  } reset;
  ASSERT_OK(user_layout("ru,us"));
  auto gtk = FieldApp::start({.title = "parlavo-gtk", .desktop = TestDesktop::sway});
  ASSERT_TRUE(gtk) << gtk.error().message;
  auto qt = FieldApp::start({.title = "parlavo-qt", .toolkit = FieldToolkit::qt, .desktop = TestDesktop::sway});
  ASSERT_TRUE(qt) << qt.error().message;
  ChromiumField chromium(dir.path());
  ASSERT_TRUE(chromium.shows("")) << "Chromium did not show the page: " << focused_name();

  struct Target {
    const char* name;
    std::function<Status()> focus;
    std::function<bool(const std::string&)> shows;
  };
  const std::vector<Target> targets{
      {"GTK", [&] { return (*gtk)->focus(); }, [&](const std::string& t) { return bool((*gtk)->wait_for_text(t)); }},
      {"Qt", [&] { return (*qt)->focus(); }, [&](const std::string& t) { return bool((*qt)->wait_for_text(t)); }},
      {"Chromium", [&] { return chromium.focus(); }, [&](const std::string& t) { return chromium.shows(t); }},
  };
  std::vector<std::string> shown(targets.size());
  for (const char* layout : {"ru,us", "ru"}) {
    SCOPED_TRACE(layout);
    ASSERT_OK(user_layout(layout));
    auto desktop = WaylandDesktop::open(choose(read_session_env(), probe(read_session_env())));
    ASSERT_TRUE(desktop) << desktop.error().message;
    ASSERT_TRUE(wait_for([&] { return (*desktop)->layout->loaded(); })) << "no keymap from the seat";
    ASSERT_TRUE((*desktop)->virtual_keyboard);
    EXPECT_EQ((*desktop)->layout->stroke_in_any_layout(XKB_KEY_v).has_value(), std::string_view(layout) == "ru,us")
        << "the seat's keymap is not the user's";
    auto keys = key_factory(**desktop)();
    ASSERT_TRUE(keys);
    for (std::size_t t = 0; t < targets.size(); ++t) {
      SCOPED_TRACE(targets[t].name);
      ASSERT_OK(targets[t].focus());
      const std::string word = "v" + std::to_string(shown[t].size()) + ".";
      ASSERT_OK((*desktop)->clipboard->write_text(word));
      ASSERT_OK((*keys)->key(NamedKey::Control, Direction::Press));
      ASSERT_OK((*keys)->raw_key(RawKey::V, Direction::Click));
      ASSERT_OK((*keys)->key(NamedKey::Control, Direction::Release));
      shown[t] += word;
      EXPECT_TRUE(targets[t].shows(shown[t])) << "the field does not show " << shown[t];
    }
    // The user's own keys still type their layout's letters.
    ASSERT_OK(targets[0].focus());
    ASSERT_OK(user->send("tap Cyrillic_a"));
    shown[0] += "а";
    EXPECT_TRUE(targets[0].shows(shown[0])) << "the user's own key does not type its letter";
  }
}

}  // namespace
}  // namespace parlavo::platform
