// The paste keystroke under keyboard layouts without a Latin v on the X11
// test desktop: a GTK entry (fieldapp), a Qt 5 line edit (qtfield) and a
// text area in Chromium each get the dictation under a Russian layout alone,
// Russian with English beside it (Russian active), Greek, and German; the
// keymap is the user's again afterwards, and Cyrillic text is still typed.
// A keystroke whose key the layout lacks fails and leaves no key down.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/x11/xlib.hpp"
#include "tests/delivery/big_page.hpp"
#include "tests/delivery/desktop_support.hpp"
#include "tests/delivery/x11_paste_rig.hpp"
#include "tests/support/fieldapp_driver.hpp"
#include "tests/support/temp_dir.hpp"

namespace parlavo::delivery::x11 {
namespace {

using namespace std::chrono_literals;
using settings::PasteMethod;
using test::FieldApp;
using test::FieldToolkit;

#define ASSERT_OK(expr)                                           \
  do {                                                            \
    const auto done_ = (expr);                                    \
    ASSERT_TRUE(done_) << #expr << ": " << done_.error().message; \
  } while (0)
#define EXPECT_OK(expr)                                           \
  do {                                                            \
    const auto done_ = (expr);                                    \
    EXPECT_TRUE(done_) << #expr << ": " << done_.error().message; \
  } while (0)

// The keymap as the server holds it, in xkb's own words.
std::string keymap_dump() { return test::run_tool_output({"xkbcomp", "-xkb", std::getenv("DISPLAY"), "-"}).out; }

Status set_layout(const std::string& layout) {
  if (test::run_tool({"setxkbmap", "-layout", layout}) != 0) return fail("setxkbmap " + layout + " failed");
  return {};
}

// The user's layout comes back whatever the test did.
struct LayoutReset {
  ~LayoutReset() { (void)set_layout("us"); }
};

// The keys the X server holds down now.
std::vector<unsigned> keys_down() {
  Display* display = XOpenDisplay(nullptr);
  std::vector<unsigned> down;
  if (!display) return down;
  char map[32] = {};
  XQueryKeymap(display, map);
  for (unsigned code = 0; code < 256; ++code) {
    if (map[code / 8] & (1 << (code % 8))) down.push_back(code);
  }
  XCloseDisplay(display);
  return down;
}

TEST(X11KeymapPaste, EveryLayoutPastesIntoGtkQtAndChromiumAndKeepsItsKeymap) {
  PARLAVO_REQUIRE_DESKTOP();
  LayoutReset reset;
  testing::TempDir dir("parlavo-x11-keymaps");
  auto gtk = FieldApp::start({.title = "parlavo-gtk"});
  ASSERT_TRUE(gtk) << gtk.error().message;
  auto qt = FieldApp::start({.title = "parlavo-qt", .toolkit = FieldToolkit::qt});
  ASSERT_TRUE(qt) << qt.error().message;
  auto chromium = test::BigPage::open_chromium(dir.path(), 1);
  ASSERT_TRUE(chromium) << "Chromium did not show the page";

  struct Target {
    const char* name;
    std::function<Status()> focus;
    std::function<Status(const std::string&)> shows;
  };
  const std::vector<Target> targets{
      {"GTK", [&] { return (*gtk)->focus(); }, [&](const std::string& t) { return (*gtk)->wait_for_text(t); }},
      {"Qt", [&] { return (*qt)->focus(); }, [&](const std::string& t) { return (*qt)->wait_for_text(t); }},
      {"Chromium",
       [&]() -> Status {
         if (!test::activate_window_titled("^field:")) return fail("Chromium's window was not made active");
         return {};
       },
       [&](const std::string& t) -> Status {
         if (auto title = chromium->wait_for_field(t, 10s)) return fail("the page's title: " + *title);
         return {};
       }},
  };
  std::vector<std::string> shown(targets.size());
  // One paste after another, as a user dictates: the restores run beside
  // the next pastes.
  X11PasteRig rig;
  ASSERT_TRUE(rig.open());
  rig.settings.paste_method = PasteMethod::CtrlV;
  for (const std::string layout : {"ru", "ru,us", "gr", "de"}) {
    SCOPED_TRACE(layout);
    ASSERT_OK(set_layout(layout));
    const auto before = keymap_dump();
    ASSERT_FALSE(before.empty());
    for (std::size_t t = 0; t < targets.size(); ++t) {
      SCOPED_TRACE(targets[t].name);
      ASSERT_OK(targets[t].focus());
      const std::string word = "v" + std::to_string(shown[t].size()) + ".";
      auto pasted = rig.paste(word);
      ASSERT_TRUE(pasted) << pasted.error().message;
      shown[t] += word;
      EXPECT_OK(targets[t].shows(shown[t]));
    }
    EXPECT_EQ(keymap_dump(), before) << "the keymap was not given back";
    EXPECT_EQ(keys_down(), std::vector<unsigned>{});
  }

  // Typing goes on by the layout's own keys, and the rest by spare ones.
  ASSERT_OK(set_layout("ru"));
  ASSERT_OK((*gtk)->focus());
  rig.settings.paste_method = PasteMethod::Direct;
  ASSERT_TRUE(rig.paste("Привет, world"));
  EXPECT_OK((*gtk)->wait_for_text(shown[0] + "Привет, world"));
  (void)rig.restore_results();
}

// A layout without Insert: Shift+Insert cannot be sent, the paste says which
// key the layout lacks, and Shift is up again.
TEST(X11KeymapPaste, AKeyTheLayoutLacksFailsThePasteAndLeavesNoKeyDown) {
  PARLAVO_REQUIRE_DESKTOP();
  LayoutReset reset;
  ASSERT_OK(set_layout("us"));
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const KeyCode insert = XKeysymToKeycode(display, XK_Insert);
  ASSERT_NE(insert, 0);
  KeySym none = NoSymbol;
  XChangeKeyboardMapping(display, insert, 1, &none, 1);
  XSync(display, False);
  XCloseDisplay(display);

  auto app = FieldApp::start({});
  ASSERT_TRUE(app) << app.error().message;
  X11PasteRig rig;
  ASSERT_TRUE(rig.open());
  rig.settings.paste_method = PasteMethod::ShiftInsert;
  auto pasted = rig.paste("hello");
  ASSERT_FALSE(pasted);
  EXPECT_EQ(pasted.error().message, "Failed to click Insert key: the keyboard has no key for Insert");
  const auto fault = paste_key_fault(pasted.error());
  EXPECT_EQ(fault.failure, PasteKeyFailure::Missing);
  EXPECT_EQ(fault.key, "Insert");
  EXPECT_EQ(keys_down(), std::vector<unsigned>{});
  EXPECT_EQ(test::clipboard_text(), "hello") << "the dictation stays on the clipboard";
}

}  // namespace
}  // namespace parlavo::delivery::x11
