// The paste entry on the real desktop: fieldapp in front, the framework's X11
// clipboard, the XTest keyboard and the window manager's windows; what
// arrived is read from the field, the clipboard with xclip.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/delivery/desktop_support.hpp"
#include "tests/delivery/x11_paste_rig.hpp"
#include "tests/delivery/x11_key_watch.hpp"
#include "tests/support/fieldapp_driver.hpp"
#include "tests/support/temp_dir.hpp"

namespace parlavo::delivery::x11 {
namespace {

using namespace std::chrono_literals;
using settings::PasteMethod;
using test::clipboard_text;
using test::FieldApp;
using test::FieldKind;

TEST(X11Paste, TheDictationArrivesAndTheUsersClipboardComesBack) {
  PARLAVO_REQUIRE_DESKTOP();
  X11PasteRig rig;
  ASSERT_TRUE(rig.open());
  rig.settings.paste_method = PasteMethod::Automatic;  // Ctrl+V for fieldapp
  auto app = FieldApp::start({});
  ASSERT_TRUE(app) << app.error().message;
  ASSERT_EQ(test::set_clipboard_text("previous"), 0);
  ASSERT_TRUE(clipboard_reads("previous"));

  auto pasted = rig.paste("hello world");
  ASSERT_TRUE(pasted) << pasted.error().message;
  auto arrived = (*app)->wait_for_text("hello world");
  EXPECT_TRUE(arrived) << arrived.error().message;
  EXPECT_EQ(rig.restore_results(), std::vector{RestoreResult::Restored});
  EXPECT_EQ(clipboard_text(), "previous");
  auto text = (*app)->read_text();
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(*text, "hello world");
}

TEST(X11Paste, EachPasteMethodIntoFieldapp) {
  PARLAVO_REQUIRE_DESKTOP();
  testing::TempDir dir("parlavo-x11-paste");
  const auto script = (dir.path() / "fails.sh").string();
  {
    std::ofstream out(script);
    out << "#!/bin/sh\necho \"script-saw: $1\"\necho 'script-complains' >&2\nexit 2\n";
  }
  ASSERT_EQ(::chmod(script.c_str(), 0755), 0);

  using Key = test::SeenKey;
  const std::vector<Key> ctrl_shift_v{{true, "Control_L"}, {true, "Shift_L"},  {true, "v"},
                                      {false, "v"},        {false, "Shift_L"}, {false, "Control_L"}};
  struct Case {
    PasteMethod method;
    std::string text;
    bool press_enter = false;
    FieldKind kind = FieldKind::entry;
    std::string expected;    // the field's text afterwards
    std::string error = {};  // a part of the paste's error, when it fails
    std::vector<Key> keys = {};  // the keys the server sees, when the field shows nothing
    // Nothing took the dictation: it stays on the clipboard for a paste by hand.
    bool unasked = false;
  };
  const std::vector<Case> cases{
      {PasteMethod::CtrlV, "hello world", false, FieldKind::entry, "hello world"},
      {PasteMethod::ShiftInsert, "hello world", false, FieldKind::entry, "hello world"},
      // A GTK entry does not paste on Ctrl+Shift+V (terminals do): the chord
      // itself is what is checked, as the server saw it, and as nothing
      // asked for the dictation it is left on the clipboard.
      {PasteMethod::CtrlShiftV, "hello world", false, FieldKind::entry, "", "", ctrl_shift_v, true},
      {PasteMethod::Direct, "Grüße – ✓ 日本", false, FieldKind::entry, "Grüße – ✓ 日本"},
      // Nothing is delivered; the Enter alone arrives (a line break in a text view).
      {PasteMethod::None, "hello world", true, FieldKind::text_view, "\n"},
      {PasteMethod::ExternalScript, "hello world", false, FieldKind::entry, "", "failed with exit code 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(settings::to_text(c.method));
    X11PasteRig rig;
    ASSERT_TRUE(rig.open());
    rig.settings.paste_method = c.method;
    rig.settings.external_script_path = script;
    auto app = FieldApp::start({.kind = c.kind});
    ASSERT_TRUE(app) << app.error().message;
    ASSERT_EQ(test::set_clipboard_text("previous"), 0);
    ASSERT_TRUE(clipboard_reads("previous"));
    test::KeyWatch watch;
    ASSERT_TRUE(watch.ready());

    auto pasted = rig.paste(c.text, c.press_enter);
    if (!c.keys.empty()) {
      ASSERT_TRUE(pasted) << pasted.error().message;
      EXPECT_EQ(watch.until(c.keys.back()), c.keys);
    } else if (!c.error.empty()) {
      ASSERT_FALSE(pasted);
      EXPECT_NE(pasted.error().message.find(c.error), std::string::npos) << pasted.error().message;
      EXPECT_EQ(pasted.error().message.find("script-"), std::string::npos) << pasted.error().message;
      EXPECT_EQ(pasted.error().message.find(c.text), std::string::npos) << pasted.error().message;
    } else {
      ASSERT_TRUE(pasted) << pasted.error().message;
      auto arrived = (*app)->wait_for_text(c.expected);
      EXPECT_TRUE(arrived) << arrived.error().message;
    }
    for (auto result : rig.restore_results()) {
      EXPECT_EQ(result, c.unasked ? RestoreResult::DictationKept : RestoreResult::Restored);
    }
    EXPECT_EQ(clipboard_text(), c.unasked ? c.text : "previous");
    EXPECT_EQ(rig.left_on_clipboard, c.unasked ? 1 : 0);
    auto text = (*app)->read_text();
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(*text, c.expected);
  }
}

// A probe whose field never answers; the restore threads' reads wait until
// the test opens the gate, so a restore is surely pending when the next paste
// comes.
class GatedProbe final : public FieldProbe {
 public:
  std::unique_ptr<ProbedField> probe_focused_field(const std::vector<std::string>&) override {
    return std::make_unique<GatedField>(*this);
  }
  void open() { gate_.set_value(); }

 private:
  class GatedField final : public ProbedField {
   public:
    explicit GatedField(GatedProbe& probe) : probe_(probe) {}
    std::optional<std::string> read_text() override {
      if (std::this_thread::get_id() != probe_.paster_) probe_.opened_.wait();
      return std::nullopt;
    }

   private:
    GatedProbe& probe_;
  };

  std::thread::id paster_ = std::this_thread::get_id();
  std::promise<void> gate_;
  std::shared_future<void> opened_ = gate_.get_future().share();
};

// The second paste comes while the first one's restore still waits: it takes
// the pending restore over, the first restore withdraws and the user's
// clipboard comes back once.
TEST(X11Paste, TwoPastesInQuickSuccessionRestoreOnce) {
  PARLAVO_REQUIRE_DESKTOP();
  auto probe = std::make_shared<GatedProbe>();
  X11PasteRig rig(probe);
  ASSERT_TRUE(rig.open());
  rig.settings.paste_method = PasteMethod::CtrlV;
  auto app = FieldApp::start({});
  ASSERT_TRUE(app) << app.error().message;
  ASSERT_EQ(test::set_clipboard_text("previous"), 0);
  ASSERT_TRUE(clipboard_reads("previous"));

  auto first = rig.paste("one ");
  ASSERT_TRUE(first) << first.error().message;
  auto second = rig.paste("two");
  ASSERT_TRUE(second) << second.error().message;
  probe->open();
  EXPECT_EQ(rig.restore_results(), (std::vector{RestoreResult::Withdrawn, RestoreResult::Restored}));
  auto arrived = (*app)->wait_for_text("one two");
  EXPECT_TRUE(arrived) << arrived.error().message;
  EXPECT_EQ(clipboard_text(), "previous");
}

// xterm takes no paste keystroke (Ctrl+V is a ^V there): the automatic
// method types the text, and the user's clipboard is never touched.
TEST(X11Paste, XtermGetsTheTextTyped) {
  PARLAVO_REQUIRE_DESKTOP();
  testing::TempDir dir("parlavo-xterm");
  const auto line = dir.path() / "line";
  X11PasteRig rig;
  ASSERT_TRUE(rig.open());
  rig.settings.paste_method = PasteMethod::Automatic;
  ASSERT_EQ(test::set_clipboard_text("previous"), 0);
  ASSERT_TRUE(clipboard_reads("previous"));
  test::BackgroundProgram xterm({"env", "LC_ALL=C.UTF-8", "xterm", "-u8", "-title", "parlavo-xterm", "-e", "sh", "-c",
                                 "IFS= read -r line; printf %s \"$line\" > \"$0.part\" && mv \"$0.part\" \"$0\"",
                                 line.string()});
  ASSERT_TRUE(xterm.started());
  ASSERT_TRUE(test::activate_window_titled("^parlavo-xterm$")) << "xterm's window was never made active";

  const std::string text = "Grüße an 5 € ";
  auto pasted = rig.paste(text, true);  // Return ends the line
  ASSERT_TRUE(pasted) << pasted.error().message;
  // The shell writes the line it read once Return arrived.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!std::filesystem::exists(line) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  std::ifstream in(line);
  const std::string typed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(typed, text);
  EXPECT_TRUE(rig.restore_results().empty());
  EXPECT_EQ(clipboard_text(), "previous");
}

}  // namespace
}  // namespace parlavo::delivery::x11
