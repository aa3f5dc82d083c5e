#include "framework/desktop/tray.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <spdlog/sinks/ostream_sink.h>

#include <X11/Xlib.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "desktop/dbus_menu_client.hpp"
#include "desktop/display_support.hpp"
#include "platform/x11/system_tray.hpp"
#include "runtime/log.hpp"

namespace parlavo::fw {
namespace {

using testing::MenuClient;
using testing::run_until;

TEST(AppIndicatorTrayTest, ClickingAMenuItemOverTheMenuInterfaceReachesTheApplication) {
  PARLAVO_REQUIRE_DISPLAY();
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  MainLoop loop;
  MainThread main(loop);
  std::vector<std::string> activated;
  auto tray =
      AppIndicatorTray::create(main, {"com.parlavo.test", "Parlavo", TrayImage{{}, RgbaImage{1, 1, {0, 128, 255, 255}}},
                                      [&](std::string_view id) { activated.emplace_back(id); }, nullptr});
  ASSERT_TRUE(tray) << tray.error().message;
  using Kind = MenuItem::Kind;
  auto item = [](Kind kind, std::string id, std::string text, bool checked = false, std::vector<MenuItem> sub = {}) {
    return MenuItem{kind, std::move(id), std::move(text), checked, true, std::move(sub)};
  };
  ASSERT_TRUE((*tray)->set_menu({item(Kind::Normal, "open", "Open Parlavo"), item(Kind::Separator, "", ""),
                                 item(Kind::Check, "mute", "Mute while dictating", true),
                                 item(Kind::Submenu, "", "Language", false, {item(Kind::Normal, "lang-de", "Deutsch")}),
                                 item(Kind::Normal, "quit", "Quit")}));

  MenuClient client(loop, (*tray)->menu_object_path());
  std::map<std::string, int> labels;
  ASSERT_TRUE(run_until(loop,
                        [&] {
                          labels = client.labels();
                          return labels.contains("Quit") && labels.contains("Deutsch");
                        }))
      << "the menu was never exported at " << (*tray)->menu_object_path();
  EXPECT_TRUE(labels.contains("Open Parlavo"));
  EXPECT_TRUE(activated.empty()) << "building the menu activated " << activated.front();

  for (const char* label : {"Open Parlavo", "Deutsch", "Quit"}) ASSERT_TRUE(client.click(labels[label])) << label;
  ASSERT_TRUE(run_until(loop, [&] { return activated.size() >= 3; }));
  EXPECT_EQ(activated, (std::vector<std::string>{"open", "lang-de", "quit"}));
}

// An XEmbed system tray (a tint2 panel, say) as the X server knows it: a
// window owning the screen's tray selection.
class XEmbedTray {
 public:
  XEmbedTray() : x_(XOpenDisplay(nullptr)) {
    if (!x_) return;
    window_ = XCreateSimpleWindow(x_, DefaultRootWindow(x_), 0, 0, 1, 1, 0, 0, 0);
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x_));
    XSetSelectionOwner(x_, XInternAtom(x_, name.c_str(), False), window_, CurrentTime);
    XSync(x_, False);
  }
  ~XEmbedTray() {
    if (!x_) return;
    XDestroyWindow(x_, window_);
    XCloseDisplay(x_);
  }
  bool running() const { return x_ != nullptr; }

 private:
  Display* x_;
  Window window_ = 0;
};

// The test desktop has no StatusNotifier host: the indicator reports no
// connection, and what the log then says depends on a system tray being there.
TEST(AppIndicatorTrayTest, WithoutAStatusNotifierHostTheLogSaysWhetherASystemTrayShowsTheIcon) {
  PARLAVO_REQUIRE_DISPLAY();
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  ASSERT_FALSE(tray_host_present(platform::x11::xembed_tray_manager_present))
      << "this test wants a desktop without a tray host";
  const struct {
    bool system_tray;
    std::string line;
  } cases[] = {
      {true, "tray host: no StatusNotifier host; the icon is in the system tray"},
      {false, "tray host gone; the menu is reachable from the main window only"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.system_tray);
    std::ostringstream lines;
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(lines);
    sink->set_pattern("%v");
    log::add_sink(sink);
    std::optional<XEmbedTray> panel;
    if (c.system_tray) {
      ASSERT_TRUE(panel.emplace().running());
    }
    MainLoop loop;
    MainThread main(loop);
    auto tray = AppIndicatorTray::create(
        main, {"com.parlavo.test", "Parlavo", TrayImage{{}, RgbaImage{1, 1, {0, 128, 255, 255}}},
               [](std::string_view) {}, platform::x11::xembed_tray_manager_present});
    ASSERT_TRUE(tray) << tray.error().message;
    std::string said;
    const bool reported = run_until(loop, [&] {
      sink->flush();
      std::istringstream in(lines.str());
      for (std::string line; std::getline(in, line);)
        if (line.starts_with("tray host")) said = line;
      return !said.empty();
    });
    log::remove_sink(sink);
    ASSERT_TRUE(reported) << "the indicator never reported its connection";
    EXPECT_EQ(said, c.line);
  }
}

}  // namespace
}  // namespace parlavo::fw
