// Where an overlay goes on Wayland: a rectangle placed on a monitor becomes
// anchors and margins that keep its edge and centring on any output; and
// which sessions are KDE Plasma's on Wayland (GDK runs natively there).

#include <gtest/gtest.h>

#include "framework/gtk/layer_placement.hpp"
#include "platform/wayland/session/kde_session.hpp"

namespace parlavo::test {
namespace {

using fw::layer_placement;
using fw::LayerPlacement;

TEST(LayerPlacement, KeepsTheEdgeAndTheCentringOfTheRectangle) {
  const fw::RectPx monitor{1920, 0, 1920, 1080};
  struct Case {
    const char* name;
    fw::RectPx bounds;
    int scale;
    LayerPlacement expected;
  };
  const Case cases[] = {
      {"centred at the top, flush", {1920 + 788, 0, 344, 52}, 1, {.top = true, .width = 344, .height = 52}},
      {"centred at the bottom, 28 above",
       {1920 + 788, 1080 - 52 - 28, 344, 52},
       1,
       {.bottom = true, .margin_bottom = 28, .width = 344, .height = 52}},
      // An odd leftover puts the centre half a pixel off: still centred.
      {"centred with an odd leftover", {1920 + 787, 0, 345, 52}, 1, {.top = true, .width = 345, .height = 52}},
      {"a card at the bottom right",
       {1920 + 1920 - 16 - 360, 1080 - 16 - 100, 360, 100},
       1,
       {.bottom = true, .right = true, .margin_bottom = 16, .margin_right = 16, .width = 360, .height = 100}},
      {"a card at the top left", {1920 + 10, 20, 360, 100}, 1,
       {.top = true, .left = true, .margin_top = 20, .margin_left = 10, .width = 360, .height = 100}},
      {"at scale 2, in logical pixels",
       {1920 + 1920 - 32 - 720, 1080 - 56 - 104, 720, 104},
       2,
       {.bottom = true, .right = true, .margin_bottom = 28, .margin_right = 16, .width = 360, .height = 52}},
      {"past both sides: the side it passes less, no negative margin",
       {1900, -10, 2000, 60},
       1,
       {.top = true, .right = true, .width = 2000, .height = 60}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(layer_placement(c.bounds, monitor, c.scale), c.expected);
  }
}

TEST(KdeWaylandSession, IsToldFromTheSessionsVariables) {
  struct Case {
    const char* type;
    const char* wayland_display;
    const char* desktop;
    bool expected;
  };
  const Case cases[] = {
      {"wayland", "wayland-0", "KDE", true},
      {"wayland", "wayland-0", "ubuntu:KDE", true},
      {"wayland", "wayland-0", "GNOME", false},
      {"wayland", "wayland-0", "KDEX", false},
      {"wayland", "", "KDE", false},
      {"x11", "wayland-0", "KDE", false},
      {"", "", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " / " + c.wayland_display + " / " + c.desktop);
    EXPECT_EQ(platform::wayland::is_kde_wayland_session(c.type, c.wayland_display, c.desktop), c.expected);
  }
}

}  // namespace
}  // namespace parlavo::test
