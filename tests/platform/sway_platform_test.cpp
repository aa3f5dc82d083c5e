// The Wayland back end on the sway test desktop: keys through a virtual
// keyboard carrying the user's own keymap (here Dvorak, where the v of
// Ctrl+V is not QWERTY's key) into native GTK and Qt fields, the window in
// front through sway's IPC, and the bindings the README gives for the
// dictation key, pressed and released in either order, as read back from
// sway's configuration.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/session.hpp"
#include "platform/sway/sway_config.hpp"
#include "platform/sway/sway_window_system.hpp"
#include "platform/sway/sway_windows.hpp"
#include "platform/wayland_desktop.hpp"
#include "tests/platform/platform_test_support.hpp"
#include "tests/support/fieldapp_driver.hpp"
#include "tests/support/kwin_keyboard.hpp"
#include "tests/wayland/sway_support.hpp"

namespace parlavo::platform {
namespace {

using namespace std::chrono_literals;
using test::FieldApp;
using test::FieldKind;
using test::FieldToolkit;
using test::TestDesktop;

class SwayPlatform : public ::testing::Test {
 protected:
  void SetUp() override {
    PARLAVO_REQUIRE_SWAY();
    test::enter_sway();
    if (HasFatalFailure()) return;
    // The user's keyboard: the seat has a keyboard, and its keymap, once a
    // key of it went.
    auto keyboard = test::KwinKeyboard::start_sway("us:dvorak");
    ASSERT_TRUE(keyboard) << keyboard.error().message;
    user_ = std::move(*keyboard);
    ASSERT_OK(user_->send("tap shift"));
    const auto env = read_session_env();
    plan_ = choose(env, probe(env));
  }
  void TearDown() override { user_.reset(); }

  Result<std::shared_ptr<WaylandDesktop>> open_desktop() {
    auto desktop = WaylandDesktop::open(plan_);
    if (!desktop) return desktop;
    // The seat's keymap reaches the new connection on its own thread.
    if (!wait_for([&] { return (*desktop)->layout->loaded(); })) return fail("no keymap from the seat");
    return desktop;
  }

  Plan plan_;
  std::unique_ptr<test::KwinKeyboard> user_;
};

TEST_F(SwayPlatform, TheCompositorsOwnMechanismsArePicked) {
  EXPECT_EQ(plan_.hotkeys, Hotkeys::CompositorBindings);
  EXPECT_EQ(plan_.keys, KeySynthesis::VirtualKeyboard);
  EXPECT_EQ(plan_.clipboard, Clipboard::DataControl);
  EXPECT_EQ(plan_.focus, FocusQuery::SwayIpc);
  EXPECT_EQ(plan_.overlay, OverlayPlacement::LayerShell);
  EXPECT_EQ(plan_.input_idle, InputIdle::IdleTimeouts);
}

TEST_F(SwayPlatform, TheSeatIsIdleAfterTheTimeoutAndRecentAgainAfterAKey) {
  check_idle_time([&] { return user_->send("tap shift"); });
}

TEST_F(SwayPlatform, APasteAndTypedTextArriveByteExactInNativeFieldsOfEachToolkit) {
  auto desktop = open_desktop();
  ASSERT_TRUE(desktop) << desktop.error().message;
  ASSERT_TRUE((*desktop)->clipboard);
  ASSERT_TRUE((*desktop)->virtual_keyboard);
  // Dvorak has the letters, comma and digits of the typed text; ü and ß
  // are pasted.
  check_paste_and_typing(**desktop, TestDesktop::sway);
  if (HasFatalFailure()) return;
  EXPECT_EQ((*desktop)->virtual_keyboard->keymaps_uploaded(), 1) << "the same keymap was uploaded again";
}

TEST_F(SwayPlatform, TheFirstKeyOfANewKeyboardArrives) {
  auto app = FieldApp::start({.kind = FieldKind::entry, .desktop = TestDesktop::sway});
  ASSERT_TRUE(app) << app.error().message;
  auto desktop = open_desktop();
  ASSERT_TRUE(desktop) << desktop.error().message;
  auto keys = key_factory(*desktop)();
  ASSERT_TRUE(keys);
  ASSERT_OK((*keys)->type_text("q"));
  auto typed = (*app)->wait_for_text("q");
  EXPECT_TRUE(typed) << typed.error().message;
}

TEST_F(SwayPlatform, TheWindowInFrontIsTheFocusedNativeWindowWithItsAppIdAndPid) {
  auto windows = sway::SwayWindows::start();
  ASSERT_TRUE(windows) << windows.error().message;
  sway::SwayWindowSystem system(*windows, nullptr);
  auto gtk = FieldApp::start({.kind = FieldKind::entry, .title = "gtk field", .desktop = TestDesktop::sway});
  ASSERT_TRUE(gtk) << gtk.error().message;
  ASSERT_TRUE(wait_for([&] { return system.foreground_window().has_value(); })) << "no focus event";
  const auto first = *system.foreground_window();
  EXPECT_EQ(system.window_pid(first), (*gtk)->pid());
  EXPECT_EQ(system.window_class(first), std::vector<std::string>{"fieldapp"});
  EXPECT_TRUE(system.is_window(first));
  EXPECT_FALSE(system.is_minimised(first));

  auto qt = FieldApp::start(
      {.kind = FieldKind::entry, .title = "qt field", .toolkit = FieldToolkit::qt, .desktop = TestDesktop::sway});
  ASSERT_TRUE(qt) << qt.error().message;
  ASSERT_TRUE(wait_for([&] { return system.foreground_window() != first; })) << "the focus change was not seen";
  const auto second = *system.foreground_window();
  EXPECT_EQ(system.window_pid(second), (*qt)->pid());
  EXPECT_EQ(system.window_class(second), std::vector<std::string>{"qtfield"});

  system.activate(first);
  ASSERT_TRUE(wait_for([&] { return system.foreground_window() == first; })) << "activate did not focus it";
  // An empty workspace in front has no window; back on the first, its
  // window is in front again.
  ASSERT_OK((*windows)->run_command("workspace 2"));
  ASSERT_TRUE(wait_for([&] { return !system.foreground_window(); })) << "a window is in front of an empty workspace";
  ASSERT_OK((*windows)->run_command("workspace 1"));
  ASSERT_TRUE(wait_for([&] { return system.foreground_window() == first; })) << "the workspace's window is not back";
  gtk->reset();
  ASSERT_TRUE(wait_for([&] { return !system.is_window(first); })) << "a closed window is still listed";
  // The tree drops the window before its close event reaches the events'
  // thread, and until then the focus those events keep is still the closed
  // window: its close event is what forgets it.
  ASSERT_TRUE(wait_for([&] { return system.foreground_window() != first; })) << "the close event was not seen";
  EXPECT_EQ(system.window_pid(first), std::nullopt);
  EXPECT_EQ(system.send_escape().has_value(), false) << "Esc without a keyboard must say so";
}

// What the stand-in for the bound `parlavo` logged (45-sway.sh).
std::vector<std::string> cli_lines() {
  std::ifstream log(std::string(std::getenv("PARLAVO_TEST_SWAY_DIR")) + "/cli.log");
  std::vector<std::string> lines;
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  return lines;
}

TEST_F(SwayPlatform, TheDictationBindingsToggleOnPressAndOnReleaseInEitherOrder) {
  auto windows = sway::SwayWindows::start();
  ASSERT_TRUE(windows) << windows.error().message;
  auto app = FieldApp::start({.kind = FieldKind::entry, .desktop = TestDesktop::sway});
  ASSERT_TRUE(app) << app.error().message;
  const auto mode = [&] { return (*windows)->binding_mode().value_or("?"); };
  struct Case {
    const char* name;
    std::vector<const char*> keys;
    std::vector<std::string> logged;
  };
  const Case cases[] = {
      {"Ctrl first", {"down ctrl", "down space", "up ctrl", "up space"},
       {"--toggle-transcription", "--toggle-transcription"}},
      {"Space first", {"down ctrl", "down space", "up space", "up ctrl"},
       {"--toggle-transcription", "--toggle-transcription"}},
      {"Esc while held", {"down ctrl", "down space", "tap escape", "up space", "up ctrl"},
       {"--toggle-transcription", "--cancel"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = cli_lines().size();
    for (std::size_t i = 0; i < c.keys.size(); ++i) {
      ASSERT_OK(user_->send(c.keys[i]));
      // The press enters the mode that holds the release and Esc. Each
      // binding runs its command as a process of its own, so the press's
      // is waited for before the next key: a release or Esc a millisecond
      // later would otherwise race it into the log.
      if (i == 1) {
        EXPECT_EQ(mode(), "parlavo");
        ASSERT_TRUE(wait_for([&] { return cli_lines().size() > before; })) << "the press ran no command";
      }
    }
    ASSERT_TRUE(wait_for([&] { return cli_lines().size() >= before + c.logged.size(); }))
        << "the bindings ran " << cli_lines().size() - before << " commands";
    const auto lines = cli_lines();
    EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<long>(before), lines.end()), c.logged);
    EXPECT_EQ(mode(), "default");
  }
  // No key of a binding reached the field; the mode left others alone.
  ASSERT_OK(user_->send("tap a"));
  auto typed = (*app)->wait_for_text("a");
  EXPECT_TRUE(typed) << typed.error().message;
}

// What the Home page tells a sway user comes from here: the key the loaded
// configuration (45-sway.sh, the README's lines for Ctrl+Space) binds to the
// dictation, held; the Home page words it "Hold Ctrl Space and speak.".
TEST_F(SwayPlatform, TheDictationKeyIsReadFromTheRunningSwaysConfiguration) {
  auto key = sway::read_dictation_key();
  ASSERT_TRUE(key) << key.error().message;
  EXPECT_EQ(*key, (sway::DictationKey{"ctrl+space", true}));
  auto elsewhere = sway::read_dictation_key("/nonexistent/sway-ipc.sock");
  EXPECT_FALSE(elsewhere) << "no sway there";
}

}  // namespace
}  // namespace parlavo::platform
