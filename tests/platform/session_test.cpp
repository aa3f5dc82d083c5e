// The session decision and the per-job choice, on the environments and
// offers a user's desktop gives.

#include "platform/session.hpp"

#include <gtest/gtest.h>

#include "platform/portal/portal_shortcuts.hpp"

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
  EXPECT_EQ(plan.choices.size(), 5u);
}

TEST(Session, OnWaylandEachJobTakesWhatTheCompositorAndPortalOffer) {
  const SessionEnv kde{"wayland", "wayland-0", ":1", "KDE"};
  const Offer plasma{{"wl_seat", "zwlr_data_control_manager_v1", "zwlr_layer_shell_v1"},
                     {{"org.freedesktop.portal.GlobalShortcuts", 1}, {"org.freedesktop.portal.RemoteDesktop", 1}}};
  auto plan = choose(kde, plasma);
  EXPECT_EQ(plan.hotkeys, Hotkeys::Portal);
  EXPECT_EQ(plan.keys, KeySynthesis::RemoteDesktopPortal);
  EXPECT_EQ(plan.clipboard, Clipboard::DataControl);
  EXPECT_EQ(plan.focus, FocusQuery::KWinScript);
  EXPECT_EQ(plan.overlay, OverlayPlacement::LayerShell);
  for (const auto& choice : plan.choices) EXPECT_FALSE(choice.reason.empty()) << choice.job;

  // GNOME 43: no GlobalShortcuts, no data-control, no layer shell; the X11
  // clipboard through XWayland is what is left.
  const Offer gnome{{"wl_seat"}, {{"org.freedesktop.portal.RemoteDesktop", 2}}};
  plan = choose({"wayland", "wayland-0", ":0", "GNOME"}, gnome);
  EXPECT_EQ(plan.hotkeys, Hotkeys::None);
  EXPECT_EQ(plan.keys, KeySynthesis::RemoteDesktopPortal);
  EXPECT_EQ(plan.clipboard, Clipboard::X11Selections);
  EXPECT_EQ(plan.focus, FocusQuery::None);
  EXPECT_EQ(plan.overlay, OverlayPlacement::OrdinaryWindow);
  plan = choose({"wayland", "wayland-0", "", "GNOME"}, gnome);
  EXPECT_EQ(plan.clipboard, Clipboard::None);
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

}  // namespace
}  // namespace parlavo::platform
