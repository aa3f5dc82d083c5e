/*
 * Checks the arithmetic that puts the notice window on a monitor: choosing the work area, turning
 * a card height into a window height, and placing that window. Areas are given as left, top,
 * right, bottom and scale, while the resulting window is x, y, width and height in pixels.
 */
#include "notices/placement.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace parlavo::notices {
namespace {

TEST(NoticePlacement, BottomRightOfTheWorkAreaLiftedClearOfTheOverlayWhenNarrow) {
  struct Case {
    const char* what;
    NoticeBounds area;
    double height;
    fw::RectPx expected;
  };
  // Normally the margin is 16 points: 1920 - 364 - 16 = 1540 and 1040 - 174 - 16 = 850. Scale 2
  // doubles size and margin, so 5760 - 2 * 380 = 5000. In the last row the window would start left
  // of and above the area, so it is held at 100,50.
  const Case cases[] = {
      {"full HD with a panel", {0, 0, 1920, 1040, 1}, 174, {1540, 850, 364, 174}},
      {"full HD without a panel", {0, 0, 1920, 1080, 1}, 174, {1540, 890, 364, 174}},
      {"a fitted card", {0, 0, 1920, 1080, 1}, 84, {1540, 980, 364, 84}},
      // x = 420 < 400 + 24 + 172: bottom offset 174 + 24 + 80 = 278.
      {"800 wide", {0, 0, 800, 600, 1}, 174, {420, 322, 364, 174}},
      {"scale 2 on a second monitor", {1920, 0, 5760, 2160, 2}, 174, {5000, 1780, 728, 348}},
      {"narrower than the card", {100, 50, 300, 200, 1}, 174, {100, 50, 364, 174}},
  };
  for (const auto& c : cases) EXPECT_EQ(notice_window_bounds(c.area, c.height), c.expected) << c.what;
}

TEST(NoticePlacement, FitsTheWindowToTheCardPlus24PointsBetween25And174) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The sum is rounded up, then limited: 12.2 + 24 = 36.2 gives 37. Non-finite heights give the
  // full 174, even -inf, although -3 gives 25.
  const std::pair<double, double> cases[] = {{0, 25},   {-3, 25},   {12.2, 37},  {60, 84},
                                             {150, 174}, {900, 174}, {nan, 174}, {inf, 174}, {-inf, 174}};
  for (const auto& [height, expected] : cases) EXPECT_EQ(fitted_window_height(height), expected) << height;
}

TEST(NoticePlacement, TakesTheWorkAreaOfTheMonitorHoldingTheCursorMonitorsCentre) {
  const overlay::Monitor left{"left", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1, true};
  const overlay::Monitor right{"right", {1920, 0, 1280, 1024}, {}, 2, false};
  const overlay::Monitor monitors[] = {left, right};
  EXPECT_EQ(notice_area_of(left, monitors), (NoticeBounds{0, 0, 1920, 1040, 1}));
  // No readable work area: the full rectangle stands in.
  EXPECT_EQ(notice_area_of(right, monitors), (NoticeBounds{1920, 0, 3200, 1024, 2}));
}

}  // namespace
}  // namespace parlavo::notices
