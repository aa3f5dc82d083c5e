// The window in front on KWin, as the KWin script reports it to Parlavo: the
// program of native Wayland windows of both toolkits, activation, minimising
// and closing, and reports from anybody but KWin refused.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "platform/wayland/kwin/kwin_active_window.hpp"
#include "delivery/paste_target.hpp"
#include "platform/wayland/kwin/kwin_window_system.hpp"
#include "tests/support/fieldapp_driver.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/wayland/kwin_support.hpp"

namespace parlavo::test {
namespace {

using platform::wayland::KwinActiveWindow;
using platform::wayland::KwinWindows;
using platform::wayland::KwinWindowSystem;
using namespace std::chrono_literals;

// Members are destroyed from last to first, so the window system goes before the rig's hold on the
// window source, and the script folder outlasts both.
struct KwinWindowsRig {
  parlavo::testing::TempDir scripts;
  std::shared_ptr<KwinActiveWindow> windows;
  std::unique_ptr<KwinWindowSystem> system;
};

// A failed start is recorded with ADD_FAILURE and answered with null, since gtest's ASSERT macros
// cannot be used in a function that returns a value. Each caller must therefore assert the rig
// before using it.
std::unique_ptr<KwinWindowsRig> start_rig() {
  auto rig = std::make_unique<KwinWindowsRig>();
  auto started = KwinActiveWindow::start({.bus_address = std::getenv("PARLAVO_TEST_KWIN_BUS"),
                                          .script_folder = rig->scripts.path().string()});
  if (!started) {
    ADD_FAILURE() << started.error().message;
    return nullptr;
  }
  rig->windows = std::move(*started);
  rig->system = std::make_unique<KwinWindowSystem>(rig->windows, nullptr);
  return rig;
}

// With no window in front this is false, so a wait built on it goes on instead of reading an empty
// value.
bool active_is(const KwinWindows& state, pid_t pid) { return state.active && state.active->pid == pid; }

TEST(KwinWindowSystem, FollowsTheWindowInFrontItsProgramAndItsState) {
  PARLAVO_REQUIRE_KWIN();
  auto rig = start_rig();
  ASSERT_TRUE(rig);
  auto gtk = FieldApp::start({.title = "gtk", .desktop = TestDesktop::kwin});
  ASSERT_TRUE(gtk) << gtk.error().message;
  // The window in front is learned from KWin's reports, which arrive some time after the program
  // starts. Asking for it before the wait has matched the pid could give no window or an earlier
  // one.
  ASSERT_TRUE(rig->windows->wait_for([&](const KwinWindows& s) { return active_is(s, (*gtk)->pid()); }, 10s));
  const auto gtk_window = rig->system->foreground_window();
  ASSERT_TRUE(gtk_window);

  auto qt = FieldApp::start({.title = "qt", .toolkit = FieldToolkit::qt, .desktop = TestDesktop::kwin});
  ASSERT_TRUE(qt) << qt.error().message;
  ASSERT_TRUE(rig->windows->wait_for([&](const KwinWindows& s) { return active_is(s, (*qt)->pid()); }, 10s));
  const auto qt_window = rig->system->foreground_window();
  ASSERT_TRUE(qt_window);
  EXPECT_NE(*qt_window, *gtk_window);

  // What the paste method per program, the excluded programs and the count
  // go by: the program's file and the window's class.
  struct Case {
    delivery::WindowId window;
    pid_t pid;
    std::string program;
  };
  // The Qt window is in front by now, so the GTK case also shows that pid, program and class are
  // answered for a window behind another.
  for (const auto& c : {Case{*gtk_window, (*gtk)->pid(), "fieldapp"}, Case{*qt_window, (*qt)->pid(), "qtfield"}}) {
    SCOPED_TRACE(c.program);
    EXPECT_EQ(rig->system->window_pid(c.window), c.pid);
    EXPECT_EQ(delivery::window_exe_name(*rig->system, c.window), c.program);
    const auto names = rig->system->window_class(c.window);
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), c.program);
    EXPECT_TRUE(rig->system->is_window(c.window));
    EXPECT_FALSE(rig->system->is_minimised(c.window));
  }

  // Brought back to the front through KWin: the field there gets the focus.
  rig->system->activate(*gtk_window);
  ASSERT_TRUE(rig->windows->wait_for([&](const KwinWindows& s) { return active_is(s, (*gtk)->pid()); }, 10s));
  auto refocused = (*gtk)->focus();
  EXPECT_TRUE(refocused) << refocused.error().message;

  // The script minimises whichever window is active, so the wait above must first have seen the
  // GTK window in front; otherwise the Qt window could be the one minimised.
  auto minimised = kwin_run_script("workspace.activeClient.minimized = true;\n");
  ASSERT_TRUE(minimised) << minimised.error().message;
  EXPECT_TRUE(rig->windows->wait_for(
      [&](const KwinWindows& s) {
        // A minimised window is still expected among the open ones; the id and the flag have to
        // match on the same entry.
        return std::ranges::any_of(s.open, [&](const auto& w) { return w.id == *gtk_window && w.minimised; });
      },
      10s));
  kwin_unload_script(*minimised);
  EXPECT_TRUE(rig->system->is_minimised(*gtk_window));

  (*qt).reset();
  // The Qt program's handle was just dropped. Its window has to leave the list before the old id
  // can be expected to stop counting as a window.
  EXPECT_TRUE(rig->windows->wait_for(
      [&](const KwinWindows& s) {
        return std::ranges::none_of(s.open, [&](const auto& w) { return w.id == *qt_window; });
      },
      10s));
  EXPECT_FALSE(rig->system->is_window(*qt_window));
}

TEST(KwinWindowSystem, AReportFromAnotherProgramThanKWinIsRefused) {
  PARLAVO_REQUIRE_KWIN();
  auto rig = start_rig();
  ASSERT_TRUE(rig);
  ASSERT_TRUE(rig->windows->wait_for([](const KwinWindows&) { return true; }, 10s));
  const auto before = rig->windows->active();
  auto bus = kwin_bus();
  ASSERT_TRUE(bus);
  GError* error = nullptr;
  // The call has the shape of a window report, five strings and a boolean, but comes from this
  // test's own connection. The error name checked below tells a refusal of the caller from a
  // timeout or a wrong signature.
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), rig->windows->bus_name().c_str(), "/com/parlavo/KWinWindows", "com.parlavo.KWinWindows", "Activated",
      g_variant_new("(sssssb)", "{forged}", "evil", "evil", "evil", "1", FALSE), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
      nullptr, &error);
  ASSERT_EQ(reply, nullptr);
  EXPECT_TRUE(g_dbus_error_is_remote_error(error));
  gchar* name = g_dbus_error_get_remote_error(error);
  EXPECT_STREQ(name, "org.freedesktop.DBus.Error.AccessDenied");
  g_free(name);
  g_error_free(error);
  EXPECT_EQ(rig->windows->active(), before);
}

TEST(KwinWindowSystem, StartingWithoutKWinOnTheBusFails) {
  PARLAVO_REQUIRE_KWIN();
  parlavo::testing::TempDir scripts;
  // The X11 desktop's bus has no KWin.
  auto started = KwinActiveWindow::start({.bus_address = std::getenv("DBUS_SESSION_BUS_ADDRESS"),
                                          .script_folder = scripts.path().string()});
  // Reading error() is valid only when there is no value, so a start that succeeds ends the test
  // here.
  ASSERT_FALSE(started);
  EXPECT_NE(started.error().message.find("KWin"), std::string::npos) << started.error().message;
}

}  // namespace
}  // namespace parlavo::test
