// The clipboard restore on the real desktop with the accessibility probe
// watching fieldapp's field: it waits for the field to show the dictation
// once more than before the keystroke.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "../../settings/test_support.hpp"
#include "delivery/fields/field_probes.hpp"
#include "tests/delivery/desktop_support.hpp"
#include "tests/delivery/x11_paste_rig.hpp"
#include "tests/support/accessible_bus.hpp"
#include "tests/support/fieldapp_driver.hpp"

namespace parlavo::delivery::fields {
namespace {

using test::FieldApp;

class PasteRestoreOnTheDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    PARLAVO_REQUIRE_DESKTOP();
    ASSERT_TRUE(rig_.open());
    rig_.settings.paste_method = settings::PasteMethod::CtrlV;
  }
  Result<std::unique_ptr<FieldApp>> start_with(const std::string& text) {
    auto app = FieldApp::start({.text = text});
    if (app && test::run_tool({"xdotool", "key", "End"}) != 0) return fail("xdotool failed");
    if (test::set_clipboard_text("previous") != 0 || !x11::clipboard_reads("previous")) {
      return fail("the clipboard could not be set");
    }
    return app;
  }

  // What is checked is the field the restore waits for, not the probe's speed.
  x11::X11PasteRig rig_{
      std::make_shared<AccessibleFieldProbe>(test::bus_fields(), read_process_image_path, std::chrono::seconds(20))};
};

// The field already shows the words: the restore waits for the second
// occurrence, so the target has read the dictation, not the old clipboard.
TEST_F(PasteRestoreOnTheDesktop, WaitsForOneMoreOccurrenceOfTheDictation) {
  settings::testing::LogCapture log("parlavo_app_lib::paste_restore");
  auto app = start_with("hello world ");
  ASSERT_TRUE(app) << app.error().message;
  auto pasted = rig_.paste("hello world");
  ASSERT_TRUE(pasted) << pasted.error().message;
  EXPECT_EQ(rig_.restore_results(), std::vector{RestoreResult::Restored});
  auto arrived = (*app)->wait_for_text("hello world hello world");
  EXPECT_TRUE(arrived) << arrived.error().message;
  EXPECT_EQ(test::clipboard_text(), "previous");
  const auto lines = log.at(spdlog::level::info);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("the field shows the dictation"), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace parlavo::delivery::fields
