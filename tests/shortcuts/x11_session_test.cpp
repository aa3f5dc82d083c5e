// The hook backend on a real display with logind (one of the test's own, on
// a private bus): every release names the modifier keys the hook knows to be
// held, and a lock, an unlock or a resume makes the hook read the held keys
// from the X server again, so a hotkey whose keys are no longer down there
// is released without waiting for the next key.

#include "platform/x11/x11_hook.hpp"
#include "shortcuts/hook_backend.hpp"

// GoogleTest and the doubles before Xlib, whose macros (None, Bool, Status)
// would break them.
#include <gtest/gtest.h>

#include "tests/shortcuts/fakes.hpp"
#include "tests/support/fake_logind.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "desktop/display_support.hpp"

namespace parlavo::shortcuts {
namespace {

using testing::binding;
using testing::HandlerLog;
using testing::InfoLines;
using parlavo::testing::Peer;
using parlavo::testing::PrivateBus;
using Call = HandlerLog::Call;

// XTest key events from a connection of the test's own. With `own_master`
// they go through a master keyboard made for the test: the hook hears them
// (its raw events come from every master), but the key map it reads from
// the server is the core keyboard's, where they are not down. That is the
// state a release missed while the session was locked leaves behind.
class Keyboard {
 public:
  explicit Keyboard(bool own_master) {
    display_ = XOpenDisplay(nullptr);
    if (!display_ || !own_master) return;
    int major = 2, minor = 2;
    if (XIQueryVersion(display_, &major, &minor) != Success) return;
    XIAddMasterInfo add{XIAddMaster, const_cast<char*>(kName), True, True};
    XIChangeHierarchy(display_, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&add), 1);
    XSync(display_, False);
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(display_, XIAllMasterDevices, &count);
    int pointer = 0;
    for (int i = 0; i < count; ++i) {
      const std::string name = devices[i].name;
      if (name == std::string(kName) + " pointer") pointer = devices[i].deviceid;
      if (name == std::string(kName) + " keyboard") master_ = devices[i].deviceid;
    }
    XIFreeDeviceInfo(devices);
    // XTest plays the keyboard paired with the client's pointer.
    if (pointer) XISetClientPointer(display_, 0, pointer);
  }
  ~Keyboard() {
    if (!display_) return;
    for (const KeySym sym : std::set<KeySym>(down_)) key(sym, false);
    if (master_) {
      XIRemoveMasterInfo remove{XIRemoveMaster, master_, XIFloating, 0, 0};
      XIChangeHierarchy(display_, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&remove), 1);
    }
    XCloseDisplay(display_);
  }
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  bool ready(bool own_master) const { return display_ && (!own_master || master_ != 0); }
  void key(KeySym sym, bool down) {
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, sym), down ? True : False, 0);
    XSync(display_, False);
    if (down) {
      down_.insert(sym);
    } else {
      down_.erase(sym);
    }
  }

 private:
  static constexpr const char* kName = "parlavo-resync";
  Display* display_ = nullptr;
  int master_ = 0;
  std::set<KeySym> down_;
};

class X11SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PARLAVO_REQUIRE_DISPLAY();
    auto started = HookBackend::start(platform::x11::x11_hook_factory(nullptr, bus_.address()), log_.handler());
    ASSERT_TRUE(started) << started.error().message;
    backend_ = std::move(*started);
    ASSERT_TRUE(backend_->register_binding(binding("transcribe", "ctrl+f9")));
  }

  PrivateBus bus_;
  Peer logind_{bus_.address(), true};
  InfoLines lines_;
  HandlerLog log_;
  std::unique_ptr<HookBackend> backend_;
};

// The hotkey is released at its key's release, while Ctrl is still down,
// and the release line names Ctrl.
TEST_F(X11SessionTest, AReleaseNamesTheModifiersStillHeld) {
  Keyboard keyboard(false);
  ASSERT_TRUE(keyboard.ready(false));
  keyboard.key(XK_Control_L, true);
  keyboard.key(XK_F9, true);
  keyboard.key(XK_F9, false);
  // Ctrl goes up only after the release was handled (and logged before).
  ASSERT_EQ(log_.wait_for(2), (std::vector<Call>{{"transcribe", "ctrl+f9", true}, {"transcribe", "ctrl+f9", false}}));
  keyboard.key(XK_Control_L, false);
  EXPECT_EQ(lines_.starting_with("zindle-keys release:"),
            std::vector<std::string>{
                "zindle-keys release: binding=transcribe, hotkey=ctrl+f9, physically held=ctrl_left, menu mask=off"});
}

TEST_F(X11SessionTest, LockUnlockAndResumeReleaseAHotkeyWhoseKeysTheServerNoLongerHolds) {
  Keyboard keyboard(true);
  ASSERT_TRUE(keyboard.ready(true));
  const std::vector<std::pair<std::string, std::function<void()>>> signals = {
      {"lock", [&] { logind_.session_signal("Lock"); }},
      {"unlock", [&] { logind_.session_signal("Unlock"); }},
      {"resume", [&] { logind_.prepare_for_sleep(false); }},
  };
  std::vector<Call> expected;
  for (const auto& [name, send] : signals) {
    SCOPED_TRACE(name);
    keyboard.key(XK_Control_L, true);
    keyboard.key(XK_F9, true);
    expected.push_back({"transcribe", "ctrl+f9", true});
    ASSERT_EQ(log_.wait_for(expected.size()), expected);
    send();
    expected.push_back({"transcribe", "ctrl+f9", false});
    ASSERT_EQ(log_.wait_for(expected.size()), expected);
    // The keys going up now change nothing: the hook already let them go.
    keyboard.key(XK_F9, false);
    keyboard.key(XK_Control_L, false);
  }
  EXPECT_EQ(lines_.starting_with("zindle-keys release:"),
            std::vector<std::string>(
                3, "zindle-keys release: binding=transcribe, hotkey=ctrl+f9, physically held=none, menu mask=off"));
}

}  // namespace
}  // namespace parlavo::shortcuts
