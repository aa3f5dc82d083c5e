// The X11 desktop under delivery, against fieldapp on the test display: the
// window manager's view of the windows in front, and the XTest keyboard.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "delivery/paste_target.hpp"
#include "platform/x11/x11_window_system.hpp"
#include "platform/x11/xlib.hpp"
#include "platform/x11/xtest_keys.hpp"
#include "tests/delivery/desktop_support.hpp"
#include "tests/support/fieldapp_driver.hpp"

namespace parlavo::delivery::x11 {
namespace {

using namespace std::chrono_literals;
using test::FieldApp;
using test::FieldKind;
using test::run_tool;

// Waits until `holds` is true, asking again every few milliseconds: for what
// the window manager does in its own time, with nothing to listen to here.
bool eventually(const std::function<bool()>& holds, std::chrono::milliseconds limit = 5000ms) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!holds()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The whole keyboard mapping, read on a connection of the test's own.
struct KeymapSnapshot {
  std::vector<KeySym> syms;
  int per_keycode = 0;
  std::size_t empty_keycodes = 0;
  bool operator==(const KeymapSnapshot&) const = default;

  static KeymapSnapshot take() {
    KeymapSnapshot snapshot;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return snapshot;
    int min = 0, max = 0;
    XDisplayKeycodes(display, &min, &max);
    KeySym* raw = XGetKeyboardMapping(display, static_cast<KeyCode>(min), max - min + 1, &snapshot.per_keycode);
    snapshot.syms.assign(raw, raw + (max - min + 1) * snapshot.per_keycode);
    XFree(raw);
    XCloseDisplay(display);
    for (std::size_t k = 0; k < snapshot.syms.size(); k += static_cast<std::size_t>(snapshot.per_keycode)) {
      bool empty = true;
      for (int l = 0; l < snapshot.per_keycode; ++l) empty = empty && snapshot.syms[k + l] == NoSymbol;
      if (empty) ++snapshot.empty_keycodes;
    }
    return snapshot;
  }
};

TEST(X11WindowSystem, FollowsTheActiveWindowItsProgramAndItsState) {
  PARLAVO_REQUIRE_DESKTOP();
  auto windows = platform::x11::X11WindowSystem::open();
  ASSERT_TRUE(windows) << windows.error().message;
  auto& ws = **windows;
  auto first = FieldApp::start({.title = "first"});
  ASSERT_TRUE(first) << first.error().message;
  auto second = FieldApp::start({.title = "second"});
  ASSERT_TRUE(second) << second.error().message;
  const WindowId a = (*first)->window();
  const WindowId b = (*second)->window();

  EXPECT_TRUE(eventually([&] { return ws.foreground_window() == b; }));
  EXPECT_EQ(ws.window_pid(b), (*second)->pid());
  EXPECT_EQ(ws.process_image_path((*second)->pid()), FieldApp::executable_path());
  EXPECT_EQ(window_exe_name(ws, b), "fieldapp");
  EXPECT_TRUE(ws.is_window(a));
  EXPECT_FALSE(ws.is_minimised(a));

  ws.activate(a);
  EXPECT_TRUE(eventually([&] { return ws.foreground_window() == a; }));

  ASSERT_EQ(run_tool({"xdotool", "windowminimize", "--sync", std::to_string(a)}), 0);
  EXPECT_TRUE(eventually([&] { return ws.is_minimised(a); }));

  // A window that is gone answers like one that never was, without an X
  // error ending the process.
  first->reset();
  EXPECT_TRUE(eventually([&] { return !ws.is_window(a); }));
  EXPECT_EQ(ws.window_pid(a), std::nullopt);
  EXPECT_FALSE(ws.is_minimised(a));
}

TEST(XTestKeySimulator, TypesTextTheKeyboardLacksAndGivesTheKeymapBack) {
  PARLAVO_REQUIRE_DESKTOP();
  const auto before = KeymapSnapshot::take();
  ASSERT_GT(before.empty_keycodes, 0u);
  // More distinct characters than spare keycodes hold (two each): the keymap
  // changes while the text is typed, and no key may be read under the wrong
  // mapping.
  std::string many;
  for (char32_t cp = 0x4e00; cp < 0x4e00 + 2 * before.empty_keycodes + 10; ++cp) {
    many += static_cast<char>(0xe0 | (cp >> 12));
    many += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    many += static_cast<char>(0x80 | (cp & 0x3f));
  }
  struct Case {
    std::string name;
    std::string text;
  };
  const std::vector<Case> cases{
      {"ASCII with shifted keys", "Hello, World! (a+b)=\"c\""},
      {"Latin-1 and Unicode", "Grüße – ✓ 日本"},
      {"more characters than spare keys", many},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto app = FieldApp::start({});
    ASSERT_TRUE(app) << app.error().message;
    auto keys = platform::x11::XTestKeySimulator::open();
    ASSERT_TRUE(keys) << keys.error().message;
    auto typed = (*keys)->type_text(c.text);
    ASSERT_TRUE(typed) << typed.error().message;
    auto arrived = (*app)->wait_for_text(c.text, 20000ms);
    EXPECT_TRUE(arrived) << arrived.error().message;
    EXPECT_EQ(KeymapSnapshot::take(), before);
  }
}

TEST(XTestKeySimulator, NamedKeysAndARefusedTextWithANul) {
  PARLAVO_REQUIRE_DESKTOP();
  auto app = FieldApp::start({.text = "abc"});
  ASSERT_TRUE(app) << app.error().message;
  auto keys = platform::x11::XTestKeySimulator::open();
  ASSERT_TRUE(keys) << keys.error().message;
  auto& k = **keys;

  const std::string with_nul("x\0y", 3);
  auto refused = k.type_text(with_nul);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "the text contained a null byte");

  // The entry starts with its text selected: End, then one Backspace. The
  // 'x' of the refused text would show before the 'd'.
  ASSERT_EQ(run_tool({"xdotool", "key", "End"}), 0);
  ASSERT_TRUE(k.key(NamedKey::Backspace, Direction::Click));
  ASSERT_TRUE(k.type_text("d"));
  auto arrived = (*app)->wait_for_text("abd");
  EXPECT_TRUE(arrived) << arrived.error().message;

  // A chord in its parts: Shift held across a press and release of V.
  ASSERT_TRUE(k.key(NamedKey::Shift, Direction::Press));
  ASSERT_TRUE(k.raw_key(RawKey::V, Direction::Click));
  ASSERT_TRUE(k.key(NamedKey::Shift, Direction::Release));
  ASSERT_TRUE(k.type_text("v"));
  arrived = (*app)->wait_for_text("abdVv");
  EXPECT_TRUE(arrived) << arrived.error().message;
}

}  // namespace
}  // namespace parlavo::delivery::x11
