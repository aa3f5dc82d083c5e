// The keyboard hook beside the program's own synthetic keys on the test
// display: dictations follow each other by the hotkey, each pasted into
// fieldapp, and the keys the program sends never count as the user's.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/x11/x11_hook.hpp"
#include "shortcuts/hotkey_manager.hpp"
#include "tests/delivery/desktop_support.hpp"
#include "tests/delivery/x11_paste_rig.hpp"
#include "tests/support/fieldapp_driver.hpp"

// Last: Xlib's macros (None, Bool, Status) break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace parlavo::delivery::x11 {
namespace {

using namespace std::chrono_literals;
using shortcuts::HotkeyEvent;
using shortcuts::HotkeyState;

// The user's keyboard, as a test can have one: XTest on a connection of its own.
class UserKeys {
 public:
  UserKeys() : display_(XOpenDisplay(nullptr)) {}
  ~UserKeys() {
    if (display_) XCloseDisplay(display_);
  }
  bool ready() const { return display_ != nullptr; }
  void key(KeySym sym, bool down) {
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, sym), down ? True : False, CurrentTime);
    XSync(display_, False);
  }

 private:
  Display* display_;
};

struct HotkeyRig {
  HotkeyRig() {
    auto created = shortcuts::HotkeyManager::create(platform::x11::x11_hook_factory());
    if (!created) return;
    manager = std::move(*created);
    if (auto registered = manager->register_hotkey(shortcuts::parse_hotkey("ctrl+space").value())) id = *registered;
  }
  std::optional<HotkeyEvent> next() { return manager->recv_timeout(10s); }
  std::unique_ptr<shortcuts::HotkeyManager> manager;
  std::optional<shortcuts::HotkeyId> id;
};

TEST(HotkeyBesideSyntheticKeys, FiftyDictationsBackToBackEachArrive) {
  PARLAVO_REQUIRE_DESKTOP();
  X11PasteRig rig;
  ASSERT_TRUE(rig.open());
  rig.settings.paste_method = settings::PasteMethod::CtrlV;
  auto app = test::FieldApp::start({.kind = test::FieldKind::text_view});
  ASSERT_TRUE(app) << app.error().message;
  HotkeyRig hotkey;
  ASSERT_TRUE(hotkey.id);
  UserKeys user;
  ASSERT_TRUE(user.ready());

  std::string expected;
  for (int i = 0; i < 50; ++i) {
    SCOPED_TRACE(i);
    // The user presses the hotkey as soon as the last paste is over. (Not
    // during it: this keyboard is the same XTest device the program types
    // on, and a press of the Control the paste holds would be one key to
    // the server; a real keyboard is a device of its own.)
    user.key(XK_Control_L, true);
    user.key(XK_space, true);
    user.key(XK_space, false);
    user.key(XK_Control_L, false);
    ASSERT_EQ(hotkey.next(), (HotkeyEvent{*hotkey.id, HotkeyState::Pressed}));
    ASSERT_EQ(hotkey.next(), (HotkeyEvent{*hotkey.id, HotkeyState::Released}));
    const std::string word = "d" + std::to_string(i) + " ";
    expected += word;
    ASSERT_TRUE(rig.paste(word));
    auto arrived = (*app)->wait_for_text(expected);
    ASSERT_TRUE(arrived) << arrived.error().message;
  }
  EXPECT_EQ(hotkey.manager->try_recv(), std::nullopt);
}

// Text typed by the program while the user holds Control contains a space:
// no ctrl+space for the hook, and the user's own press still counts.
TEST(HotkeyBesideSyntheticKeys, TypedTextIsNeverTheUsersHotkey) {
  PARLAVO_REQUIRE_DESKTOP();
  X11PasteRig rig;
  ASSERT_TRUE(rig.open());
  rig.settings.paste_method = settings::PasteMethod::Direct;
  auto app = test::FieldApp::start({});
  ASSERT_TRUE(app) << app.error().message;
  HotkeyRig hotkey;
  ASSERT_TRUE(hotkey.id);
  UserKeys user;
  ASSERT_TRUE(user.ready());

  user.key(XK_Control_L, true);
  ASSERT_TRUE(rig.paste("a b"));
  user.key(XK_space, true);
  user.key(XK_space, false);
  user.key(XK_Control_L, false);
  EXPECT_EQ(hotkey.next(), (HotkeyEvent{*hotkey.id, HotkeyState::Pressed}));
  EXPECT_EQ(hotkey.next(), (HotkeyEvent{*hotkey.id, HotkeyState::Released}));
  EXPECT_EQ(hotkey.manager->try_recv(), std::nullopt);
}

}  // namespace
}  // namespace parlavo::delivery::x11
