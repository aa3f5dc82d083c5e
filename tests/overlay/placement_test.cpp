/*
 * Checks the arithmetic that turns a monitor, its scale and a chosen edge into the overlay's pixel
 * rectangle, and the choice of the monitor to use. The placement cases call a function on
 * hand-written rectangles. The monitor choice runs against a fake desktop, whose monitor list and
 * pointer are set before the call.
 */
#include "overlay/placement.hpp"

#include <gtest/gtest.h>

#include "overlay/fake_desktop.hpp"
#include "overlay/pixels.hpp"

namespace parlavo::overlay {
namespace {

using settings::OverlayPosition;
using testing::FakeDesktop;

TEST(OverlayPlacement, CentresThePillAtTheChosenEdgeOfTheFullMonitor) {
  struct Case {
    Monitor monitor;
    OverlayPosition position;
    fw::RectPx expected;
  };
  const Monitor panel{"panel", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1, true};
  // The origin away from zero proves that the monitor's offset is added: x is 1920 + (1280 - 344)
  // / 2 = 2388.
  const Monitor right{"right", {1920, 200, 1280, 1024}, {1920, 200, 1280, 1024}, 1, false};
  // At scale 1 the bottom position leaves 28 px below the pill: 1080 - 52 - 28 = 1000. Scale 1.5
  // enlarges size and gap alike, 1080 - 78 - 42 = 960. The top position has no gap.
  const Case cases[] = {
      {testing::full_hd(), OverlayPosition::Bottom, {788, 1000, 344, 52}},
      {testing::full_hd(), OverlayPosition::Top, {788, 0, 344, 52}},
      {testing::full_hd(1.5), OverlayPosition::Bottom, {702, 960, 516, 78}},
      // Measured on the full monitor: it may lie over a panel.
      {panel, OverlayPosition::Bottom, {788, 1000, 344, 52}},
      {right, OverlayPosition::Bottom, {2388, 1144, 344, 52}},
      {right, OverlayPosition::Top, {2388, 200, 344, 52}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(recording_overlay_bounds(c.monitor, c.position), c.expected) << c.monitor.name << " scale "
                                                                            << c.monitor.scale;
  }
}

TEST(OverlayPlacement, RoundsHalfAwayFromZeroAndSaturates) {
  EXPECT_EQ(round_px(2.5), 3);
  EXPECT_EQ(round_px(-2.5), -3);
  // Values beyond the 32-bit range clamp to the nearer limit; NaN has none and becomes 0.
  EXPECT_EQ(round_px(1e12), 2147483647);
  EXPECT_EQ(round_px(-1e12), -2147483648);
  EXPECT_EQ(round_px(std::nan("")), 0);
}

TEST(CursorMonitor, TakesTheMonitorUnderThePointerWithHalfOpenRectanglesElseThePrimary) {
  const Monitor left{"left", {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 1, false};
  // The primary is second in the list, so falling back to it cannot be mistaken for taking the
  // first monitor.
  const Monitor right{"right", {1920, 0, 1280, 1024}, {1920, 0, 1280, 1024}, 1, true};
  struct Case {
    std::optional<fw::PointPx> pointer;
    std::string expected;
  };
  const Case cases[] = {
      {fw::PointPx{100, 100}, "left"},
      {fw::PointPx{1919, 1079}, "left"},
      {fw::PointPx{1920, 0}, "right"},        // the right edge of `left` belongs to `right`
      {fw::PointPx{100, 1080}, "right"},      // below `left`: on no monitor, the primary
      {std::nullopt, "right"},                // lock busy or no input state: the primary
  };
  FakeDesktop desktop;
  desktop.set_monitors({left, right});
  for (const auto& c : cases) {
    desktop.set_pointer(c.pointer);
    const auto found = cursor_monitor(desktop);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name, c.expected) << (c.pointer ? c.pointer->x : -1) << "," << (c.pointer ? c.pointer->y : -1);
  }
  // Without a primary flag the first monitor stands in; without monitors, none.
  desktop.set_monitors({left, Monitor{"other", {1920, 0, 800, 600}, {}, 1, false}});
  desktop.set_pointer(std::nullopt);
  EXPECT_EQ(cursor_monitor(desktop)->name, "left");
  desktop.set_monitors({});
  EXPECT_FALSE(cursor_monitor(desktop));
}

}  // namespace
}  // namespace parlavo::overlay
