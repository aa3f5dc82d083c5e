// The hook backend end to end on a hand-driven keyboard: the hotkey manager
// behind its manager thread, the register and unregister requests and their
// replies, and the handler calls the key presses become.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "shortcuts/hook_backend.hpp"
#include "shortcuts/menu_mask.hpp"
#include "tests/shortcuts/fakes.hpp"
#include "tests/support/thread_switches.hpp"

namespace parlavo::shortcuts {
namespace {

using testing::binding;
using testing::HandlerLog;
using testing::InfoLines;
using testing::ManualKeyboard;
using Call = HandlerLog::Call;

class HookBackendTest : public ::testing::Test {
 protected:
  void start(HookBackendOptions options = {}) {
    auto started = HookBackend::start(keyboard_.factory(), log_.handler(), options);
    ASSERT_TRUE(started) << started.error().message;
    backend_ = std::move(*started);
  }

  ManualKeyboard keyboard_;
  HandlerLog log_;
  std::unique_ptr<HookBackend> backend_;
};

TEST_F(HookBackendTest, ARegisteredBindingIsPressedAndReleasedWithItsStoredKeyString) {
  start();
  ASSERT_TRUE(backend_->register_binding(binding("transcribe", " Ctrl + SPACE ")));
  keyboard_.key(vk::LCONTROL, true);
  keyboard_.key(vk::SPACE, true);
  keyboard_.key(vk::SPACE, true);  // auto-repeat
  keyboard_.key(vk::SPACE, false);
  keyboard_.key(vk::LCONTROL, false);
  EXPECT_EQ(log_.wait_for(2), (std::vector<Call>{{"transcribe", " Ctrl + SPACE ", true},
                                                 {"transcribe", " Ctrl + SPACE ", false}}));
}

TEST_F(HookBackendTest, RegisteringAnIdAgainReplacesItsEarlierKey) {
  start();
  ASSERT_TRUE(backend_->register_binding(binding("transcribe", "ctrl+space")));
  ASSERT_TRUE(backend_->register_binding(binding("transcribe", "ctrl+k")));
  keyboard_.key(vk::LCONTROL, true);
  keyboard_.tap(vk::SPACE);  // no longer registered
  keyboard_.tap('K');
  keyboard_.key(vk::LCONTROL, false);
  EXPECT_EQ(log_.wait_for(2), (std::vector<Call>{{"transcribe", "ctrl+k", true}, {"transcribe", "ctrl+k", false}}));
}

TEST_F(HookBackendTest, RequestErrorsCarryTheLibrarysText) {
  start();
  ASSERT_TRUE(backend_->register_binding(binding("transcribe", "ctrl+space")));
  ASSERT_TRUE(backend_->register_binding(binding("replay_last", "alt+shift+v")));
  auto taken = backend_->register_binding(binding("replay_last", "control+space"));
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().message, "Failed to register hotkey: Hotkey already registered: Ctrl+Space");
  auto bad = backend_->register_binding(binding("cancel", "ctrl+nope"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "Failed to parse hotkey 'ctrl+nope': Unknown key: nope");
  EXPECT_TRUE(backend_->unregister_binding("never_registered"));

  // replay_last lost its earlier alt+shift+v when the new key failed.
  keyboard_.key(vk::LMENU, true);
  keyboard_.key(vk::LSHIFT, true);
  keyboard_.tap('V');
  keyboard_.key(vk::LSHIFT, false);
  keyboard_.key(vk::LMENU, false);
  keyboard_.key(vk::LCONTROL, true);
  keyboard_.tap(vk::SPACE);
  EXPECT_EQ(log_.wait_for(2), (std::vector<Call>{{"transcribe", "ctrl+space", true},
                                                 {"transcribe", "ctrl+space", false}}));
}

TEST_F(HookBackendTest, AHookThatCannotRunFailsTheStart) {
  keyboard_.refuse();
  auto started = HookBackend::start(keyboard_.factory(), log_.handler());
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message, "Failed to create HotkeyManager: no raw keyboard input on this display");
}

// The manager thread is busy in the handler: a register request gives up
// after the reply time-out, and the manager still carries it out later.
TEST_F(HookBackendTest, ALateReplyTimesOutButTheRegistrationHappens) {
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<void> in_handler;
  bool first = true;
  auto handler = [&, released](std::string_view id, std::string_view key, bool pressed) {
    if (first) {
      first = false;
      in_handler.set_value();
      released.wait();
    }
    log_.handler()(id, key, pressed);
  };
  HookBackendOptions options;
  options.reply_timeout = std::chrono::milliseconds(50);
  auto started = HookBackend::start(keyboard_.factory(), handler, options);
  ASSERT_TRUE(started);
  auto& backend = **started;
  ASSERT_TRUE(backend.register_binding(binding("transcribe", "f9")));
  keyboard_.key(vk::F1 + 8, true);
  in_handler.get_future().wait();
  auto late = backend.register_binding(binding("replay_last", "f10"));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message, "Timed out waiting for the register response");
  release.set_value();
  // Requests are served in order: once this one is answered, the late one
  // has been carried out.
  ASSERT_TRUE(backend.unregister_binding("nothing"));
  keyboard_.key(vk::F1 + 8, false);
  keyboard_.tap(vk::F1 + 9);
  EXPECT_EQ(log_.wait_for(4), (std::vector<Call>{{"transcribe", "f9", true},
                                                 {"transcribe", "f9", false},
                                                 {"replay_last", "f10", true},
                                                 {"replay_last", "f10", false}}));
}

// At rest the manager thread and the dispatcher wait for their events
// without a deadline: over a second with no key and no request the
// backend's threads wake (next to) never, where polling woke them a hundred
// times.
TEST_F(HookBackendTest, ItsThreadsSleepWhileNothingHappens) {
  const auto before_start = parlavo::testing::thread_switches();
  start();
  ASSERT_TRUE(backend_->register_binding(binding("transcribe", "ctrl+space")));
  const auto started = parlavo::testing::threads_started_since(before_start);
  ASSERT_GE(started.size(), 2U) << "the manager thread and the dispatcher";
  const auto at_rest = parlavo::testing::switches_once_asleep(started);
  ASSERT_GE(at_rest.size(), 2U) << "the backend's threads never all went to sleep";
  std::this_thread::sleep_for(std::chrono::seconds(1));  // the window observed, not a wait for an event
  const long woken = parlavo::testing::switches_since(at_rest);
  EXPECT_LE(woken, 4) << "the backend's threads woke " << woken << " times in a second";
  // And a key still gets through at once.
  keyboard_.key(vk::LCONTROL, true);
  keyboard_.tap(vk::SPACE);
  keyboard_.key(vk::LCONTROL, false);
  EXPECT_EQ(log_.wait_for(2).size(), 2U);
}

TEST(HeldKeyNamesTest, InTheDiagnosticsOrder) {
  const std::vector<std::pair<Modifiers, std::string>> cases = {
      {0, "none"},
      {mods::FN, "none"},
      {mods::SHIFT_RIGHT | mods::CTRL_LEFT, "ctrl_left+shift_right"},
      {mods::ALT_LEFT | mods::SUPER_RIGHT | mods::CTRL_RIGHT, "ctrl_right+super_right+alt_left"},
  };
  for (const auto& [held, text] : cases) EXPECT_EQ(held_key_names(held), text) << held;
}

// Each release is logged with the modifier keys still held at that moment
// and the menu mask's state: a stuck hotkey shows there.
TEST_F(HookBackendTest, EveryReleaseLogsTheKeysPhysicallyHeldAndTheMenuMask) {
  InfoLines lines;
  auto mask = std::make_shared<MenuMask>(std::make_shared<NoMaskInjector>(), [] { return Modifiers{0}; });
  HookBackendOptions options;
  options.mask = mask;
  start(options);
  ASSERT_TRUE(backend_->register_binding(binding("transcribe", "f9")));
  ASSERT_TRUE(backend_->register_binding(binding("replay_last", "ctrl+f10")));
  keyboard_.tap(vk::F1 + 8);
  ASSERT_EQ(log_.wait_for(2).size(), 2U);
  mask->set_menu_mask(true);
  keyboard_.key(vk::LCONTROL, true);
  keyboard_.key(vk::F1 + 9, true);
  keyboard_.key(vk::F1 + 9, false);
  ASSERT_EQ(log_.wait_for(4).size(), 4U);
  // The manager thread logs before it calls the handler.
  EXPECT_EQ(lines.starting_with("zindle-keys release:"),
            (std::vector<std::string>{
                "zindle-keys release: binding=transcribe, hotkey=f9, physically held=none, menu mask=off",
                "zindle-keys release: binding=replay_last, hotkey=ctrl+f10, physically held=ctrl_left, menu mask=on",
            }));
}

}  // namespace
}  // namespace parlavo::shortcuts
