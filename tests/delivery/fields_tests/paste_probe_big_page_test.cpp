// A paste into a field below 2,010 other elements in the accessibility tree:
// the look at the focused field before the keystroke stays short, so the text
// arrives and the user's clipboard comes back (a search of the whole tree
// once held the keystroke for seconds, and the late keystroke left the
// dictation on the clipboard). A target slow to take the paste is waited for:
// the restore comes once it has asked for the dictation.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "delivery/fields/field_probes.hpp"
#include "tests/delivery/big_page.hpp"
#include "tests/delivery/desktop_support.hpp"
#include "tests/delivery/x11_paste_rig.hpp"
#include "tests/support/accessible_bus.hpp"

namespace parlavo::delivery::fields {
namespace {

TEST(PasteIntoABigPage, TheTextArrivesAndTheClipboardComesBack) {
  PARLAVO_REQUIRE_DESKTOP();
  auto page = test::BigPage::open_gtk(2'010);
  ASSERT_TRUE(page) << "the big window did not come up";
  x11::X11PasteRig rig(std::make_shared<AccessibleFieldProbe>(test::bus_fields()));
  ASSERT_TRUE(rig.open());
  rig.settings.paste_method = settings::PasteMethod::CtrlV;
  ASSERT_EQ(test::set_clipboard_text("previous"), 0);
  ASSERT_TRUE(x11::clipboard_reads("previous"));

  auto pasted = rig.paste("hello world");
  ASSERT_TRUE(pasted) << pasted.error().message;
  EXPECT_EQ(page->wait_for_field("hello world", std::chrono::seconds(60)), std::nullopt) << "the window's title";
  EXPECT_EQ(rig.restore_results(), std::vector{RestoreResult::Restored});
  EXPECT_EQ(test::clipboard_text(), "previous");
}

}  // namespace
}  // namespace parlavo::delivery::fields
