/*
 * Drives the tray icon from the outside, as a desktop would. One test reads and clicks the
 * exported menu as a D-Bus client, and the others put a small X11 system tray, or none, on the
 * display and watch the log or the docked icon. The menu, the callbacks and the host reports
 * advance only while the test runs its main loop, so each expectation about them waits through
 * run_until. A fake tray has to own its selection before the indicator is created, since the
 * indicator's choice of host depends on it.
 */
#include "framework/desktop/tray.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <spdlog/sinks/ostream_sink.h>

#include <X11/Xlib.h>

#include <array>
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
  // Waits for the nested "Deutsch" as well as the last top-level entry, so the submenu's contents
  // have arrived before anything is clicked. Each turn fetches the labels afresh, and the ids
  // clicked below come from the last fetch.
  ASSERT_TRUE(run_until(loop,
                        [&] {
                          labels = client.labels();
                          return labels.contains("Quit") && labels.contains("Deutsch");
                        }))
      << "the menu was never exported at " << (*tray)->menu_object_path();
  EXPECT_TRUE(labels.contains("Open Parlavo"));
  // The message calls front(), which needs a non-empty vector. That holds because gtest evaluates
  // the streamed text only when the expectation fails, that is, when something was activated.
  EXPECT_TRUE(activated.empty()) << "building the menu activated " << activated.front();

  for (const char* label : {"Open Parlavo", "Deutsch", "Quit"}) ASSERT_TRUE(client.click(labels[label])) << label;
  // Waits for three or more activations, and the comparison then checks both their order and that
  // no extra one, such as "mute", slipped in.
  ASSERT_TRUE(run_until(loop, [&] { return activated.size() >= 3; }));
  EXPECT_EQ(activated, (std::vector<std::string>{"open", "lang-de", "quit"}));
}

// A panel that docks the icons that ask, as tint2 or stalonetray do: it
// takes each into a window of its own and tells it it is embedded. It reads
// its X connection when polled.
class DockingTray {
 public:
  // Becomes the tray manager of the default screen. It owns the selection named after that screen,
  // "_NET_SYSTEM_TRAY_S0" for screen 0, and then announces itself with MANAGER on the root window
  // for clients already waiting. Without a display x_ stays null and running() returns false,
  // which callers check before they poll.
  DockingTray() : x_(XOpenDisplay(nullptr)) {
    if (!x_) return;
    const Window root = DefaultRootWindow(x_);
    window_ = XCreateSimpleWindow(x_, root, 0, 0, 200, 40, 0, 0, 0xffffff);
    // Reports the mapping of child windows only, not of the panel itself, so `mapped` follows the
    // docked icon.
    XSelectInput(x_, window_, SubstructureNotifyMask);
    XMapWindow(x_, window_);
    const Atom selection = XInternAtom(x_, ("_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x_))).c_str(), False);
    XSetSelectionOwner(x_, selection, window_, CurrentTime);
    send(root, "MANAGER", {CurrentTime, static_cast<long>(selection), static_cast<long>(window_), 0, 0},
         StructureNotifyMask);
    // The server has handled the selection and the announcement once this returns, so a tray
    // created next finds the manager in place.
    XSync(x_, False);
  }
  ~DockingTray() {
    if (!x_) return;
    XDestroyWindow(x_, window_);
    XCloseDisplay(x_);
  }
  bool running() const { return x_ != nullptr; }
  // Handles what has arrived: dock requests, icons that are mapped or unmapped.
  void poll() {
    const Atom opcode = XInternAtom(x_, "_NET_SYSTEM_TRAY_OPCODE", False);
    while (XPending(x_) > 0) {
      XEvent e;
      XNextEvent(x_, &e);
      // In an opcode message l[1] is the request, 0 meaning dock, and l[2] is the icon's window.
      // These messages arrive without a selected event mask because they are sent to the window's
      // creator.
      if (e.type == ClientMessage && e.xclient.message_type == opcode && e.xclient.data.l[1] == 0) dock(e);
      if (e.type == MapNotify) mapped = true;
      // The last event read wins: a map and an unmap drained in one poll leave this false.
      if (e.type == UnmapNotify) mapped = false;
    }
  }
  int docks = 0;
  bool mapped = false;

 private:
  void dock(const XEvent& request) {
    ++docks;
    const auto icon = static_cast<Window>(request.xclient.data.l[2]);
    // The icon is moved into the panel and sized before it is mapped, so that it appears there and
    // its MapNotify reaches the panel as the parent.
    XReparentWindow(x_, icon, window_, 0, 0);
    XResizeWindow(x_, icon, 24, 24);
    XMapWindow(x_, icon);
    // XEMBED_EMBEDDED_NOTIFY (0), with the embedder's window.
    send(icon, "_XEMBED", {CurrentTime, 0, 0, static_cast<long>(window_), 0}, NoEventMask);
    XSync(x_, False);
  }

  // Format 32 data is passed as five longs, whatever the width of long. The mask picks the
  // receiver: NoEventMask sends to the client that created `to`, any other mask to the clients
  // that selected those events on it.
  void send(Window to, const char* type, std::array<long, 5> data, long mask) {
    XEvent message{};
    message.xclient.type = ClientMessage;
    message.xclient.window = to;
    message.xclient.message_type = XInternAtom(x_, type, False);
    message.xclient.format = 32;
    for (std::size_t i = 0; i < data.size(); ++i) message.xclient.data.l[i] = data[i];
    XSendEvent(x_, to, False, mask, &message);
  }

  Display* x_;
  Window window_ = 0;
};

// The test desktop has no StatusNotifier host: the indicator reports no
// connection, and what the log then says depends on a system tray being there.
TEST(AppIndicatorTrayTest, WithoutAStatusNotifierHostTheLogSaysWhetherASystemTrayShowsTheIcon) {
  PARLAVO_REQUIRE_DISPLAY();
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  // With a tray host already running, both expected lines would be wrong, so this fails early with
  // a clear reason.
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
    // The bare message, without time or level, lets the lines be matched by prefix and compared
    // whole.
    sink->set_pattern("%v");
    log::add_sink(sink);
    // Declared before the loop and the tray, so it is destroyed after them. Closing its connection
    // gives up the selection, which leaves the second case without a system tray. It is never
    // polled here, as owning the selection is enough.
    std::optional<DockingTray> panel;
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
    // Rereads the whole log on every turn and keeps the last line that starts with "tray host".
    const bool reported = run_until(loop, [&] {
      sink->flush();
      std::istringstream in(lines.str());
      for (std::string line; std::getline(in, line);)
        if (line.starts_with("tray host")) said = line;
      return !said.empty();
    });
    // Comes before the assertion, because a failed one returns at once and would leave the log
    // writing into a destroyed stream.
    log::remove_sink(sink);
    ASSERT_TRUE(reported) << "the indicator never reported its connection";
    EXPECT_EQ(said, c.line);
  }
}

// Without a StatusNotifier host the icon goes into the system tray: it docks
// once at the start, shows and hides with the tray's visibility, and the
// toolkit raises no assertion on the way (a second dock at the start left a
// resize pending that it answered with one).
TEST(AppIndicatorTrayTest, InASystemTrayTheIconDocksOnceAndFollowsItsVisibility) {
  PARLAVO_REQUIRE_DISPLAY();
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  int criticals = 0;
  // Takes the place of the default handler for Gdk's warnings and criticals and counts them in a
  // local variable, so it has to be removed before the test ends.
  const guint handler = g_log_set_handler(
      "Gdk", GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
      +[](const gchar*, GLogLevelFlags, const gchar*, gpointer count) { ++*static_cast<int*>(count); }, &criticals);
  DockingTray panel;
  ASSERT_TRUE(panel.running());
  MainLoop loop;
  MainThread main(loop);
  auto tray = AppIndicatorTray::create(main, {"com.parlavo.test", "Parlavo", TrayImage{{}, RgbaImage{1, 1, {0, 128, 255, 255}}},
                                              [](std::string_view) {}, platform::x11::xembed_tray_manager_present});
  ASSERT_TRUE(tray) << tray.error().message;
  // The panel has no source in the main loop. Unless it is polled on each turn, dock requests stay
  // unanswered and `mapped` never changes.
  const auto polled = [&](auto done) {
    return run_until(loop, [&] {
      panel.poll();
      return done();
    });
  };
  EXPECT_TRUE(polled([&] { return panel.mapped; })) << "the icon was not shown in the tray";
  ASSERT_TRUE((*tray)->set_visible(false));
  EXPECT_TRUE(polled([&] { return !panel.mapped; })) << "the hidden icon stayed in the tray";
  // Checked before the icon is shown again, so that a dock made on its return does not count
  // against the start.
  EXPECT_EQ(panel.docks, 1) << "the icon docked more than once before it was hidden";
  ASSERT_TRUE((*tray)->set_visible(true));
  EXPECT_TRUE(polled([&] { return panel.mapped; })) << "the icon did not come back";
  EXPECT_EQ(criticals, 0);
  g_log_remove_handler("Gdk", handler);
}

}  // namespace
}  // namespace parlavo::fw
