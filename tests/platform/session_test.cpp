// The session decision and the per-job choice, on the environments and
// offers a user's desktop gives.

#include "platform/session.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/portal/portal_shortcuts.hpp"
#include "platform/portal/remote_desktop_keys.hpp"
#include "tests/support/temp_dir.hpp"

namespace parlavo::platform {
namespace {

TEST(Session, TheSessionTypeNamesTheDesktopAndTheDisplayVariablesOnlyFillIn) {
  struct Case {
    SessionEnv env;
    SessionType expected;
  };
  const Case cases[] = {
      {{"wayland", "wayland-0", ":0", "KDE"}, SessionType::Wayland},  // XWayland's DISPLAY beside it
      {{"x11", "", ":0", ""}, SessionType::X11},
      // A Wayland socket left in the environment of an X11 session.
      {{"x11", "wayland-0", ":0", ""}, SessionType::X11},
      {{"tty", "wayland-1", "", ""}, SessionType::Wayland},
      {{"", "", ":1", ""}, SessionType::X11},
      {{"wayland", "", ":0", ""}, SessionType::X11},  // no socket to reach
      {{"", "", "", ""}, SessionType::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env.xdg_session_type + "|" + c.env.wayland_display + "|" + c.env.display);
    EXPECT_EQ(decide_session(c.env), c.expected);
  }
}

TEST(Session, AnX11SessionKeepsTheX11MechanismsWhateverIsOffered) {
  const Offer offer{{"zwlr_data_control_manager_v1"}, {{"org.freedesktop.portal.GlobalShortcuts", 1}}};
  const auto plan = choose({"x11", "", ":0", "KDE"}, offer);
  EXPECT_EQ(plan.hotkeys, Hotkeys::X11Hook);
  EXPECT_EQ(plan.keys, KeySynthesis::XTest);
  EXPECT_EQ(plan.clipboard, Clipboard::X11Selections);
  EXPECT_EQ(plan.focus, FocusQuery::Ewmh);
  EXPECT_EQ(plan.overlay, OverlayPlacement::X11Window);
  EXPECT_EQ(plan.input_idle, InputIdle::ScreenSaver);
  EXPECT_EQ(plan.choices.size(), 6u);
}

TEST(Session, OnWaylandEachJobTakesWhatTheCompositorAndPortalOffer) {
  const SessionEnv kde{"wayland", "wayland-0", ":1", "KDE"};
  const Offer plasma{{"wl_seat", "zwlr_data_control_manager_v1", "zwlr_layer_shell_v1", "org_kde_kwin_idle"},
                     {{"org.freedesktop.portal.GlobalShortcuts", 1}, {"org.freedesktop.portal.RemoteDesktop", 1}}};
  auto plan = choose(kde, plasma);
  EXPECT_EQ(plan.hotkeys, Hotkeys::Portal);
  EXPECT_EQ(plan.keys, KeySynthesis::RemoteDesktopPortal);
  EXPECT_EQ(plan.clipboard, Clipboard::DataControl);
  EXPECT_EQ(plan.focus, FocusQuery::KWinScript);
  EXPECT_EQ(plan.overlay, OverlayPlacement::LayerShell);
  EXPECT_EQ(plan.input_idle, InputIdle::IdleTimeouts);
  for (const auto& choice : plan.choices) EXPECT_FALSE(choice.reason.empty()) << choice.job;

  EXPECT_FALSE(plan.keys_ask_each_session);

  // GNOME 43: no GlobalShortcuts, no data-control, no layer shell. The
  // user binds the command line; keys are asked for once at start-up; the
  // X11 clipboard and windows go through XWayland; the focused object's
  // application names the program in front.
  const Offer gnome{{"wl_seat"}, {{"org.freedesktop.portal.RemoteDesktop", 2}}};
  plan = choose({"wayland", "wayland-0", ":0", "ubuntu:GNOME"}, gnome);
  EXPECT_EQ(plan.hotkeys, Hotkeys::DesktopCustomShortcut);
  EXPECT_EQ(plan.keys, KeySynthesis::RemoteDesktopPortal);
  EXPECT_TRUE(plan.keys_ask_each_session);
  EXPECT_EQ(plan.clipboard, Clipboard::XWaylandSelections);
  EXPECT_EQ(plan.focus, FocusQuery::AtspiApplication);
  EXPECT_EQ(plan.overlay, OverlayPlacement::X11Window);
  EXPECT_EQ(plan.input_idle, InputIdle::MutterIdleMonitor);
  plan = choose({"wayland", "wayland-0", "", "GNOME"}, gnome);
  EXPECT_EQ(plan.clipboard, Clipboard::None);
  EXPECT_EQ(plan.overlay, OverlayPlacement::OrdinaryWindow);
  // A GNOME with the GlobalShortcuts portal (48 and later) takes it.
  const Offer gnome48{{"wl_seat"}, {{"org.freedesktop.portal.GlobalShortcuts", 1}, {"org.freedesktop.portal.RemoteDesktop", 2}}};
  EXPECT_EQ(choose({"wayland", "wayland-0", ":0", "GNOME"}, gnome48).hotkeys, Hotkeys::Portal);
  // An unknown desktop gets no custom-shortcut advice of GNOME's.
  EXPECT_EQ(choose({"wayland", "wayland-0", ":0", "GNOME-Flashback-Not"}, gnome).hotkeys, Hotkeys::None);
  EXPECT_EQ(choose({"wayland", "wayland-0", ":0", "GNOME-Flashback-Not"}, gnome).input_idle, InputIdle::None);
}

TEST(Session, OnSwayTheCompositorsOwnMechanismsStandInForTheMissingPortals) {
  // xdg-desktop-portal-wlr offers neither GlobalShortcuts nor RemoteDesktop.
  const SessionEnv sway{"wayland", "wayland-1", ":0", "sway", "/run/user/1000/sway-ipc.sock"};
  const Offer wlroots{{"wl_seat", "zwlr_data_control_manager_v1", "zwlr_layer_shell_v1",
                       "zwp_virtual_keyboard_manager_v1"},
                      {}};
  auto plan = choose(sway, wlroots);
  EXPECT_EQ(plan.hotkeys, Hotkeys::CompositorBindings);
  EXPECT_EQ(plan.keys, KeySynthesis::VirtualKeyboard);
  EXPECT_EQ(plan.clipboard, Clipboard::DataControl);
  EXPECT_EQ(plan.focus, FocusQuery::SwayIpc);
  EXPECT_EQ(plan.overlay, OverlayPlacement::LayerShell);

  // A wlroots desktop that ships a GlobalShortcuts portal: the portal, as on
  // KWin; the keys stay the virtual keyboard's.
  auto with_portal = wlroots;
  with_portal.portal_interfaces["org.freedesktop.portal.GlobalShortcuts"] = 1;
  plan = choose(sway, with_portal);
  EXPECT_EQ(plan.hotkeys, Hotkeys::Portal);
  EXPECT_EQ(plan.keys, KeySynthesis::VirtualKeyboard);

  // Another wlroots compositor without sway's IPC: keys and clipboard work,
  // the window in front is not known.
  plan = choose({"wayland", "wayland-1", "", "river"}, wlroots);
  EXPECT_EQ(plan.keys, KeySynthesis::VirtualKeyboard);
  EXPECT_EQ(plan.focus, FocusQuery::None);
  EXPECT_EQ(plan.hotkeys, Hotkeys::None);
}

TEST(Session, TheVirtualKeyboardIsRestrictedExceptOnWlroots) {
  EXPECT_TRUE(is_restricted_global("zwp_virtual_keyboard_manager_v1"));
  EXPECT_FALSE(is_restricted_global("zwp_virtual_keyboard_manager_v1", true));
  EXPECT_TRUE(is_restricted_global("zwlr_foreign_toplevel_manager_v1", true));
  EXPECT_FALSE(is_restricted_global("zwlr_data_control_manager_v1", true));
}

TEST(PortalTrigger, ShortcutsBecomeTheDesktopsNotationAndItsReportIsComparedWithoutOrder) {
  const std::pair<const char*, const char*> cases[] = {
      {"ctrl+space", "Ctrl+Space"}, {"alt+shift+v", "Shift+Alt+V"}, {"super+7", "Meta+7"},
      {"ctrl+f5", "Ctrl+F5"},       {"escape", "Esc"},              {"ctrl+shift+alt+super+KeyK", "Ctrl+Shift+Alt+Meta+K"},
  };
  for (const auto& [binding, trigger] : cases) {
    auto shortcut = fw::parse_shortcut(binding);
    ASSERT_TRUE(shortcut) << binding;
    EXPECT_EQ(portal::portal_trigger(*shortcut), trigger) << binding;
  }
  EXPECT_TRUE(portal::trigger_matches("Ctrl+Space", "Ctrl+Space"));
  EXPECT_TRUE(portal::trigger_matches("Alt+Ctrl+K", "Ctrl+Alt+K"));
  EXPECT_TRUE(portal::trigger_matches("Meta+J, Ctrl+Alt+K", "Ctrl+Alt+K"));
  EXPECT_FALSE(portal::trigger_matches("Ctrl+Alt+L", "Ctrl+Alt+K"));
  EXPECT_FALSE(portal::trigger_matches("Ctrl+Alt+K", "Ctrl+K"));
  EXPECT_FALSE(portal::trigger_matches("", "Ctrl+K"));
}

TEST(RemoteDesktopToken, IsKeptForTheUserAloneAndReplacedWhole) {
  testing::TempDir dir;
  const auto file = dir.path() / "remote-desktop-token";
  EXPECT_EQ(portal::read_restore_token(file), "");
  ASSERT_TRUE(portal::write_restore_token(file, "first-token-with-a-long-tail"));
  ASSERT_TRUE(portal::write_restore_token(file, "second"));
  EXPECT_EQ(portal::read_restore_token(file), "second");
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_FALSE(portal::write_restore_token(dir.path() / "missing" / "token", "x"));
}

}  // namespace
}  // namespace parlavo::platform
