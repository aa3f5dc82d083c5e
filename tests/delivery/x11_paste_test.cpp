// The paste entry on the real desktop: fieldapp in front, the framework's X11
// clipboard, the XTest keyboard and the window manager's windows; what
// arrived is read from the field, the clipboard with xclip.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "delivery/paste.hpp"
#include "delivery/paste_restore.hpp"
#include "delivery/x11/x11_clipboard_port.hpp"
#include "delivery/x11/x11_window_system.hpp"
#include "delivery/x11/xtest_keys.hpp"
#include "tests/delivery/desktop_support.hpp"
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

// The clipboard another program set is served once that program owns the
// selection; xclip takes it in the background after it returned.
bool clipboard_reads(const std::string& expected) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (clipboard_text() != expected) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The paste entry over the X11 parts. The restore runs on a thread of its own
// as in the application; the test waits for its result.
struct X11PasteRig {
  Status open() {
    auto fw_clipboard = fw::X11Clipboard::open();
    if (!fw_clipboard) return std::unexpected(fw_clipboard.error());
    clipboard = std::make_shared<X11ClipboardPort>(std::shared_ptr<fw::X11Clipboard>(std::move(*fw_clipboard)));
    auto windows = X11WindowSystem::open();
    if (!windows) return std::unexpected(windows.error());
    auto keys = XTestKeySimulator::open();
    if (!keys) return std::unexpected(keys.error());
    context.timer = timer;
    context.windows = std::shared_ptr<WindowSystem>(std::move(*windows));
    context.clipboard = clipboard;
    context.input = std::make_shared<InputState>(std::move(*keys), xtest_key_simulator_factory(), timer);
    context.start_window = std::make_shared<StartWindow>();
    context.settings = [this] { return settings; };
    context.clipboard_paste = ClipboardPasteContext{
        .timer = timer,
        .clipboard = clipboard,
        .slot = slot,
        .fields = nullptr,
        .exclusions = {},
        .start_restore = [this](RestoreJob job) -> Status {
          RestoreContext restore{timer, clipboard, slot, nullptr, {}};
          restores.push_back(
              std::async(std::launch::async, [restore, job] { return run_paste_restore(restore, job); }));
          return {};
        },
    };
    return {};
  }

  std::shared_ptr<SystemTimer> timer = std::make_shared<SystemTimer>();
  std::shared_ptr<X11ClipboardPort> clipboard;
  std::shared_ptr<PasteRestoreSlot> slot = std::make_shared<PasteRestoreSlot>();
  settings::AppSettings settings;
  PasteContext context;
  std::vector<std::future<RestoreResult>> restores;
};

TEST(X11Paste, TheDictationArrivesAndTheUsersClipboardComesBack) {
  PARLAVO_REQUIRE_DESKTOP();
  X11PasteRig rig;
  ASSERT_TRUE(rig.open());
  rig.settings.paste_method = PasteMethod::Automatic;  // Ctrl+V for fieldapp
  auto app = FieldApp::start({});
  ASSERT_TRUE(app) << app.error().message;
  ASSERT_EQ(test::set_clipboard_text("previous"), 0);
  ASSERT_TRUE(clipboard_reads("previous"));

  auto pasted = paste(rig.context, "hello world", false, false);
  ASSERT_TRUE(pasted) << pasted.error().message;
  auto arrived = (*app)->wait_for_text("hello world");
  EXPECT_TRUE(arrived) << arrived.error().message;
  ASSERT_EQ(rig.restores.size(), 1u);
  EXPECT_EQ(rig.restores[0].get(), RestoreResult::Restored);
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
  };
  const std::vector<Case> cases{
      {PasteMethod::CtrlV, "hello world", false, FieldKind::entry, "hello world"},
      {PasteMethod::ShiftInsert, "hello world", false, FieldKind::entry, "hello world"},
      // A GTK entry does not paste on Ctrl+Shift+V (terminals do): the chord
      // itself is what is checked, as the server saw it.
      {PasteMethod::CtrlShiftV, "hello world", false, FieldKind::entry, "", "", ctrl_shift_v},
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

    auto pasted = paste(rig.context, c.text, c.press_enter, false);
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
    for (auto& restore : rig.restores) EXPECT_EQ(restore.get(), RestoreResult::Restored);
    EXPECT_EQ(clipboard_text(), "previous");
    auto text = (*app)->read_text();
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(*text, c.expected);
  }
}

}  // namespace
}  // namespace parlavo::delivery::x11
