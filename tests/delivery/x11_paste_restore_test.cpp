// When the user's clipboard comes back after a paste on the real desktop,
// with no field to watch: targets that take the paste late, owners whose
// content cannot be read, and a large page in Chromium with its
// accessibility tree exported, the first paste after it loaded.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "delivery/fields/atspi_actor.hpp"
#include "delivery/fields/atspi_field_prober.hpp"
#include "tests/delivery/big_page.hpp"
#include "tests/delivery/desktop_support.hpp"
#include "tests/delivery/x11_clipboard_clients.hpp"
#include "tests/delivery/x11_paste_rig.hpp"
#include "tests/support/fieldapp_driver.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/temp_dir.hpp"

namespace parlavo::delivery::x11 {
namespace {

using namespace std::chrono_literals;
using settings::PasteMethod;
using test::clipboard_text;

// A target that reads the dictation 2 s late and asks again before it
// inserts gets the dictation every time; the user's clipboard comes back
// once it has stopped asking.
TEST(X11PasteRestore, ALateTargetThatAsksAgainGetsTheDictation) {
  PARLAVO_REQUIRE_DESKTOP();
  X11PasteRig rig;
  ASSERT_TRUE(rig.open());
  rig.settings.paste_method = PasteMethod::CtrlV;
  ASSERT_EQ(test::set_clipboard_text("previous"), 0);
  ASSERT_TRUE(clipboard_reads("previous"));
  test::LateReader target;
  ASSERT_TRUE(target.focused());

  auto pasted = rig.paste("hello world");
  ASSERT_TRUE(pasted) << pasted.error().message;
  target.start(2s);
  EXPECT_EQ(target.texts(), (std::vector<std::optional<std::string>>{"hello world", "hello world"}));
  EXPECT_EQ(rig.restore_results(), std::vector{RestoreResult::Restored});
  EXPECT_EQ(clipboard_text(), "previous");
  EXPECT_EQ(rig.left_unasked, 0);
}

// The clipboard was held by an owner whose content cannot be read: the
// paste arrives, and the clipboard is not emptied afterwards (the
// dictation stays) although nothing could be saved.
TEST(X11PasteRestore, AClipboardThatCannotBeReadIsNotEmptiedAfterThePaste) {
  PARLAVO_REQUIRE_DESKTOP();
  using Kind = test::BadOwner::Kind;
  for (const auto kind : {Kind::ShowsNoForms, Kind::NeverAnswers}) {
    SCOPED_TRACE(kind == Kind::ShowsNoForms ? "an owner that shows no forms" : "an owner that never answers");
    X11PasteRig rig;
    ASSERT_TRUE(rig.open());
    rig.settings.paste_method = PasteMethod::CtrlV;
    auto app = test::FieldApp::start({});
    ASSERT_TRUE(app) << app.error().message;
    test::BadOwner owner(kind);
    ASSERT_TRUE(owner.owns());
    // What the paste's save meets: a failed read, not an empty clipboard.
    if (kind == Kind::ShowsNoForms) {
      auto text = rig.clipboard->read_text();
      ASSERT_TRUE(text) << text.error().message;
      EXPECT_EQ(*text, std::nullopt);
      EXPECT_FALSE(rig.clipboard->read_image());
    } else {
      EXPECT_FALSE(rig.clipboard->read_text());
    }

    auto pasted = rig.paste("hello world");
    ASSERT_TRUE(pasted) << pasted.error().message;
    auto arrived = (*app)->wait_for_text("hello world");
    EXPECT_TRUE(arrived) << arrived.error().message;
    // An owner that never answers holds the paste past its time limit, so
    // no restore is armed at all; either way nothing is cleared.
    for (auto result : rig.restore_results()) EXPECT_EQ(result, RestoreResult::DictationKept);
    EXPECT_EQ(clipboard_text(), "hello world");
  }
}

// Chromium on a page of 5,010 elements with accessibility on, the field
// looked at through the accessibility bus before the keystroke as the
// program does, takes its first paste late and asks for the clipboard again
// before it inserts: the first dictation after the load arrives, and the old
// clipboard is not pasted.
TEST(X11PasteRestore, TheFirstPasteIntoALargeAccessiblePageInChromiumArrives) {
  PARLAVO_REQUIRE_DESKTOP();
  for (int run = 1; run <= 10; ++run) {
    SCOPED_TRACE(::testing::Message() << "run " << run);
    testing::TempDir dir("parlavo-chromium-page");
    auto page = test::BigPage::open_chromium(dir.path(), 5'010);
    ASSERT_TRUE(page) << "Chromium did not show the page";
    parlavo::testing::LogCapture log;
    X11PasteRig rig(std::make_shared<fields::AtspiFieldProbe>(fields::AtspiActor::process_actor()));
    ASSERT_TRUE(rig.open());
    rig.settings.paste_method = PasteMethod::CtrlV;
    ASSERT_EQ(test::set_clipboard_text("previous"), 0);
    ASSERT_TRUE(clipboard_reads("previous"));

    auto pasted = rig.paste("hello world");
    ASSERT_TRUE(pasted) << pasted.error().message;
    EXPECT_EQ(page->wait_for_field("hello world", 60s), std::nullopt) << "the window's title";
    EXPECT_EQ(rig.restore_results(), std::vector{RestoreResult::Restored});
    EXPECT_EQ(clipboard_text(), "previous") << ::testing::PrintToString(log.messages(
        "parlavo_app_lib::paste_restore", spdlog::level::debug));
    // Nothing came after the restore: the field holds the dictation alone.
    EXPECT_EQ(page->wait_for_field("hello world", 1s), std::nullopt) << "the window's title";
  }
}

}  // namespace
}  // namespace parlavo::delivery::x11
