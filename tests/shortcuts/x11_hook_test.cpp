// The hook backend's X11 keyboard hook on a real display: a registered
// combination typed with XTest is pressed and released once and never
// reaches the focused application; other keys do.

#include "platform/x11/x11_hook.hpp"
#include "shortcuts/hotkey_manager.hpp"

// GoogleTest before Xlib, whose macros (None, Bool) would break it.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>

#include <chrono>
#include <vector>

#include "desktop/display_support.hpp"

namespace parlavo::shortcuts {
namespace {

// A plain X window with the keyboard focus that notes every key press it
// receives, as the application in front would.
class FocusedWindow {
 public:
  FocusedWindow() {
    display_ = XOpenDisplay(nullptr);
    if (!display_) return;
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 10, 10, 200, 100, 0, 0, 0);
    XSelectInput(display_, window_, KeyPressMask | FocusChangeMask | StructureNotifyMask);
    XMapWindow(display_, window_);
    wait_for([](const XEvent& e) { return e.type == MapNotify; });
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    focused_ = wait_for([](const XEvent& e) { return e.type == FocusIn; });
  }
  ~FocusedWindow() {
    if (display_) XCloseDisplay(display_);
  }
  bool focused() const { return focused_; }

  // Waits (bounded) for a key press of `sym`; every key press seen on the
  // way is kept.
  bool wait_for_key(KeySym sym) {
    return wait_for([&](const XEvent& e) { return e.type == KeyPress && keysym(e) == sym; });
  }
  bool saw_key(KeySym sym) const {
    for (const auto s : pressed_) {
      if (s == sym) return true;
    }
    return false;
  }

 private:
  KeySym keysym(const XEvent& e) {
    XKeyEvent key = e.xkey;
    return XLookupKeysym(&key, 0);
  }
  template <class Pred>
  bool wait_for(Pred done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      while (XPending(display_) > 0) {
        XEvent e;
        XNextEvent(display_, &e);
        if (e.type == KeyPress) pressed_.push_back(keysym(e));
        if (done(e)) return true;
      }
      pollfd fd{ConnectionNumber(display_), POLLIN, 0};
      ::poll(&fd, 1, 100);
    }
    return false;
  }

  Display* display_ = nullptr;
  Window window_ = 0;
  bool focused_ = false;
  std::vector<KeySym> pressed_;
};

class X11HookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PARLAVO_REQUIRE_DISPLAY();
    keyboard_ = XOpenDisplay(nullptr);
    ASSERT_NE(keyboard_, nullptr);
  }
  void TearDown() override {
    if (keyboard_) XCloseDisplay(keyboard_);
  }
  void key(KeySym sym, bool down) {
    XTestFakeKeyEvent(keyboard_, XKeysymToKeycode(keyboard_, sym), down ? True : False, 0);
    XFlush(keyboard_);
  }

  Display* keyboard_ = nullptr;
};

TEST_F(X11HookTest, ARegisteredCombinationFiresOnceAndIsSwallowed) {
  FocusedWindow app;
  ASSERT_TRUE(app.focused());
  auto manager = HotkeyManager::create(platform::x11::x11_hook_factory());
  ASSERT_TRUE(manager) << manager.error().message;
  const auto id = (*manager)->register_hotkey(parse_hotkey("ctrl+space").value());
  ASSERT_TRUE(id);

  key(XK_Control_L, true);
  key(XK_space, true);
  key(XK_space, false);
  key(XK_Control_L, false);
  const auto pressed = (*manager)->recv_timeout(std::chrono::seconds(10));
  const auto released = (*manager)->recv_timeout(std::chrono::seconds(10));
  EXPECT_EQ(pressed, (HotkeyEvent{*id, HotkeyState::Pressed}));
  EXPECT_EQ(released, (HotkeyEvent{*id, HotkeyState::Released}));

  // An unregistered key reaches the application; the space before it did not.
  key(XK_x, true);
  key(XK_x, false);
  ASSERT_TRUE(app.wait_for_key(XK_x));
  EXPECT_FALSE(app.saw_key(XK_space));
  EXPECT_EQ((*manager)->try_recv(), std::nullopt);
}

TEST(X11HookWithoutDisplay, FailsItsCreation) {
  auto manager = HotkeyManager::create(platform::x11::x11_hook_factory(":987"));
  ASSERT_FALSE(manager);
  EXPECT_EQ(manager.error().message, "cannot connect to the X display");
}

}  // namespace
}  // namespace parlavo::shortcuts
