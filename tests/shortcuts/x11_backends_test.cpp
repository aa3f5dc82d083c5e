// Both backends on a real display through the shortcut registry: key
// capture on the hook delivers the key events to the main window only, and
// the framework backend fires on its grab and refuses a combination another
// client holds.

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

#include "commands/hotkey_backend_commands.hpp"
#include "desktop/display_support.hpp"
#include "framework/core/main_thread.hpp"
#include "framework/event/event_hub.hpp"
#include "platform/x11/x11_hook.hpp"
#include "platform/x11/x11_shortcuts.hpp"
#include "runtime/main_loop.hpp"
#include "settings/settings_store.hpp"
#include "shortcuts/shortcut_registry.hpp"
#include "tests/settings/test_support.hpp"
#include "tests/shortcuts/fakes.hpp"

// Xlib last: its macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace parlavo::shortcuts {
namespace {

using fw::testing::run_until;
using testing::HandlerLog;

// Drives the shortcut registry with real X11 key events, typed by xdotool, once through the hook
// and once through the framework's grabs. The fixture builds a main loop, a main-thread wrapper on
// it and an event hub on that, whose deliveries are collected as window label plus payload. Each
// test types keys, then runs the loop until the expected number of deliveries or handler calls has
// arrived. The backend setting must be stored before init_shortcuts, which picks the backend from
// it.
class X11BackendsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PARLAVO_REQUIRE_DISPLAY();
    GMainContext* context = g_main_context_new();
    loop_ = std::make_unique<MainLoop>(context);
    g_main_context_unref(context);
    main_ = std::make_unique<fw::MainThread>(*loop_);
    hub_ = std::make_unique<fw::EventHub>(*main_, [this](std::string_view label, fw::PageEventDelivery d) {
      delivered_.push_back(std::string(label) + " " + d.payload.text);
    });
  }

  std::unique_ptr<ShortcutRegistry> registry(std::shared_ptr<fw::GlobalShortcuts> framework) {
    RegistryDeps deps;
    deps.store = store_;
    deps.framework = std::move(framework);
    deps.hook_factory = platform::x11::x11_hook_factory();
    deps.handler = log_.handler();
    return std::make_unique<ShortcutRegistry>(std::move(deps));
  }

  // A failed ASSERT returns only from this helper: the test is marked failed, but its body runs
  // on.
  static void xdotool(const std::string& args) { ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << args; }

  settings::testing::TempDir temp_;
  std::shared_ptr<settings::SettingsStore> store_ = std::make_shared<settings::SettingsStore>(
      settings::SettingsStoreConfig{temp_.path() / "data", {}, make_system_clock(), std::chrono::milliseconds(100)});
  // Each of these three is built on the one before, so the declaration order matters: members are
  // destroyed in reverse, the hub first and the loop last.
  std::unique_ptr<MainLoop> loop_;
  std::unique_ptr<fw::MainThread> main_;
  std::unique_ptr<fw::EventHub> hub_;
  std::vector<std::string> delivered_;  // main thread
  HandlerLog log_;
};

TEST_F(X11BackendsTest, KeyCaptureReportsTheFourEventsToTheMainWindow) {
  auto shortcuts = registry(nullptr);
  ASSERT_TRUE(shortcuts->init_shortcuts());
  // A fall-back to the framework would leave no hook state, so this proves that the hook itself
  // started.
  ASSERT_NE(shortcuts->hook_state(), nullptr);
  // The dialog suspends the binding being edited, so no dictation starts.
  ASSERT_TRUE(shortcuts->unregister_binding(store_->get_settings().bindings.at("transcribe")));
  hub_->subscribe("main", "zindle-keys-event", 1);
  // The overlay subscribes too, so an event sent to every subscriber would show up in delivered_
  // under its label.
  hub_->subscribe("recording_overlay", "zindle-keys-event", 1);

  ASSERT_TRUE(commands::start_zindle_keys_recording(*store_, *shortcuts, *hub_, "transcribe"));
  xdotool("keydown Control_L key space keyup Control_L");
  EXPECT_TRUE(run_until(*loop_, [&] { return delivered_.size() >= 4; }));
  ASSERT_TRUE(commands::stop_zindle_keys_recording(*store_, *shortcuts));
  // Control down gives "ctrl_left", space down adds "+space", space up still names the full
  // combination, and Control up leaves an empty string.
  EXPECT_EQ(delivered_, (std::vector<std::string>{
                            R"(main {"modifiers":[],"key":null,"is_key_down":true,"hotkey_string":"ctrl_left"})",
                            R"(main {"modifiers":[],"key":"space","is_key_down":true,"hotkey_string":"ctrl_left+space"})",
                            R"(main {"modifiers":[],"key":"space","is_key_down":false,"hotkey_string":"ctrl_left+space"})",
                            R"(main {"modifiers":[],"key":null,"is_key_down":false,"hotkey_string":""})"}));
  // Ctrl+Space was typed, yet the handler stays silent because "transcribe" was unregistered
  // above.
  EXPECT_TRUE(log_.calls().empty());
}

TEST_F(X11BackendsTest, TheFrameworkBackendFiresAndRefusesAKeyHeldElsewhere) {
  ASSERT_TRUE(store_->update_settings(
      [](settings::AppSettings& s) { s.keyboard_implementation = settings::KeyboardImplementation::Framework; }));
  auto service = platform::x11::X11GlobalShortcuts::open(*main_);
  ASSERT_TRUE(service) << service.error().message;
  std::shared_ptr<fw::GlobalShortcuts> framework = std::move(*service);
  auto shortcuts = registry(framework);
  ASSERT_TRUE(shortcuts->init_shortcuts());

  xdotool("key ctrl+space");
  EXPECT_TRUE(run_until(*loop_, [&] { return log_.calls().size() >= 2; }));
  // The handler gets the framework's spelling "control+Space", not the stored "ctrl+space", once
  // for the press and once for the release.
  EXPECT_EQ(log_.calls(), (std::vector<HandlerLog::Call>{{"transcribe", "control+Space", true},
                                                         {"transcribe", "control+Space", false}}));

  // A second connection counts as another client to the X server, and only another client's grab
  // makes a grab fail.
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  const int keycode = XKeysymToKeycode(other, XK_k);
  // X matches a grab's modifiers exactly, so Ctrl+Alt+K is grabbed four times: plain, with
  // LockMask, with Mod2Mask and with both.
  for (const unsigned lock : {0u, unsigned{LockMask}, unsigned{Mod2Mask}, unsigned{Mod2Mask | LockMask}}) {
    XGrabKey(other, keycode, ControlMask | Mod1Mask | lock, DefaultRootWindow(other), False, GrabModeAsync,
             GrabModeAsync);
  }
  // Xlib buffers requests; this waits until the server has handled the grabs, so they are in place
  // before the registry tries the same key.
  XSync(other, False);
  auto answer = shortcuts->set_binding("transcribe", "ctrl+alt+k", true);
  // Closing the connection releases its grabs, so it has to come after set_binding.
  XCloseDisplay(other);
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->success);
  EXPECT_EQ(answer->error,
            "Failed to register shortcut: Couldn't register shortcut 'ctrl+alt+k': already registered by another "
            "application");
  // A refused change must leave the old key both stored and registered, or the user would be left
  // without a working shortcut.
  EXPECT_EQ(store_->get_settings().bindings.at("transcribe").current_binding, "ctrl+space");
  EXPECT_TRUE(framework->is_registered("ctrl+space"));
}

}  // namespace
}  // namespace parlavo::shortcuts
