#include "framework/desktop/tray.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "desktop/dbus_menu_client.hpp"
#include "desktop/display_support.hpp"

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
                                      [&](std::string_view id) { activated.emplace_back(id); }});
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

}  // namespace
}  // namespace parlavo::fw
