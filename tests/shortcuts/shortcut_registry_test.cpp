// The shortcut registry on a real settings store with fake backends: the
// one-time initialisation and its fall-back, registering every binding,
// changing one binding, the clean-up bindings, and the cancel binding held
// only during a recording.

#include <gtest/gtest.h>

#include <thread>

#include "settings/settings_store.hpp"
#include "shortcuts/shortcut_registry.hpp"
#include "tests/settings/test_support.hpp"
#include "tests/shortcuts/fakes.hpp"

namespace parlavo::shortcuts {
namespace {

using testing::FakeGlobalShortcuts;
using testing::HandlerLog;
using testing::ManualKeyboard;

class ShortcutRegistryTest : public ::testing::Test {
 protected:
  std::unique_ptr<ShortcutRegistry> make_registry(std::function<bool()> account = {}) {
    RegistryDeps deps;
    deps.store = store_;
    deps.framework = framework_;
    deps.hook_factory = keyboard_.factory();
    deps.handler = log_.handler();
    deps.account_allows = std::move(account);
    return std::make_unique<ShortcutRegistry>(std::move(deps));
  }
  void set(const std::function<void(settings::AppSettings&)>& change) { ASSERT_TRUE(store_->update_settings(change)); }
  settings::AppSettings stored() { return store_->get_settings(); }
  std::string json(const BindingResponse& response) {
    std::string out;
    response.serialize(out);
    return out;
  }

  settings::testing::TempDir temp_;
  std::shared_ptr<settings::SettingsStore> store_ = std::make_shared<settings::SettingsStore>(
      settings::SettingsStoreConfig{temp_.path() / "data", {}, make_system_clock(), std::chrono::milliseconds(100)});
  std::shared_ptr<FakeGlobalShortcuts> framework_ = std::make_shared<FakeGlobalShortcuts>();
  ManualKeyboard keyboard_;
  HandlerLog log_;
};

TEST_F(ShortcutRegistryTest, AHookThatCannotStartFallsBackToTheFrameworkAndStoresIt) {
  keyboard_.refuse();
  auto registry = make_registry();
  ASSERT_TRUE(registry->init_shortcuts());
  const auto s = stored();
  EXPECT_EQ(s.keyboard_implementation, Backend::Framework);
  // ctrl+super has no main key: the framework cannot hold it.
  EXPECT_EQ(s.bindings.at("transcribe_with_post_process").current_binding, "ctrl+shift+space");
  EXPECT_EQ(framework_->registered(),
            (std::set<std::string>{"control+Space", "shift+control+Space", "shift+alt+KeyV", "control+alt+Space",
                                   "shift+alt+KeyZ"}));
  EXPECT_TRUE(registry->shortcuts_initialised());
  EXPECT_EQ(registry->hook_state(), nullptr);
}

TEST_F(ShortcutRegistryTest, InitialisesOnceAndNotWithoutAnAccount) {
  bool account = false;
  auto registry = make_registry([&] { return account; });
  ASSERT_TRUE(registry->init_shortcuts());
  EXPECT_FALSE(registry->shortcuts_initialised());
  EXPECT_EQ(keyboard_.hooks_created(), 0);

  account = true;
  // The main thread and the gate's thread at once: one hook, one set of
  // registrations.
  std::thread other([&] { (void)registry->init_shortcuts(); });
  ASSERT_TRUE(registry->init_shortcuts());
  other.join();
  EXPECT_TRUE(registry->shortcuts_initialised());
  EXPECT_EQ(keyboard_.hooks_created(), 1);
  ASSERT_TRUE(registry->start_hook_backend());  // the backend switch's start finds it running
  EXPECT_EQ(keyboard_.hooks_created(), 1);
  ASSERT_NE(registry->hook_state(), nullptr);

  keyboard_.key(vk::LCONTROL, true);
  keyboard_.tap(vk::SPACE);
  keyboard_.key(vk::LCONTROL, false);
  EXPECT_EQ(log_.wait_for(2), (std::vector<HandlerLog::Call>{{"transcribe", "ctrl+space", true},
                                                             {"transcribe", "ctrl+space", false}}));
}

TEST_F(ShortcutRegistryTest, RegisterAllResetsWhatTheBackendCannotHoldAndRegistersOutsideTheLock) {
  set([](settings::AppSettings& s) {
    s.keyboard_implementation = Backend::Framework;
    s.bindings["replay_last"].current_binding = "fn+r";
    s.bindings["command_mode"].current_binding = "ctrl+alt";  // cleanup-only, post-processing off: untouched
    s.post_process_enabled = false;
  });
  auto registry = make_registry();
  const auto writes = store_->file_writes();
  EXPECT_EQ(registry->register_all_shortcuts(Backend::Framework), std::vector<std::string>{"replay_last"});
  EXPECT_EQ(stored().bindings.at("replay_last").current_binding, "alt+shift+v");
  EXPECT_EQ(stored().bindings.at("command_mode").current_binding, "ctrl+alt");
  EXPECT_EQ(framework_->registered(), (std::set<std::string>{"control+Space", "shift+alt+KeyV"}));
  EXPECT_FALSE(framework_->registered_under_lock);
  ASSERT_TRUE(store_->flush());
  EXPECT_GT(store_->file_writes(), writes);

  // Turning post-processing on registers the clean-up bindings; a key
  // string the backend refuses is only logged, not reset.
  registry->sync_cleanup_only_shortcuts(stored().bindings, true);
  EXPECT_EQ(framework_->registered(),
            (std::set<std::string>{"control+Space", "shift+alt+KeyV", "shift+alt+KeyZ"}));
  EXPECT_EQ(stored().bindings.at("command_mode").current_binding, "ctrl+alt");
  registry->sync_cleanup_only_shortcuts(stored().bindings, false);
  EXPECT_EQ(framework_->registered(), (std::set<std::string>{"control+Space", "shift+alt+KeyV"}));
  registry->unregister_all_shortcuts(Backend::Framework);
  EXPECT_TRUE(framework_->registered().empty());
}

TEST_F(ShortcutRegistryTest, SetBindingAnswersItsFourOutcomes) {
  set([](settings::AppSettings& s) { s.keyboard_implementation = Backend::Framework; });
  framework_->take_by_other_application("ctrl+alt+k");
  auto registry = make_registry();

  auto blank = registry->set_binding("transcribe", "   ", true);
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message, "Binding cannot be empty");

  auto invalid = registry->set_binding("transcribe", "ctrl+shift", true);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message,
            "The framework's global shortcuts must include a main key (letter, number, F-key, etc.) in addition to "
            "modifiers");

  auto unknown = registry->set_binding("nonesuch", "ctrl+k", true);
  ASSERT_TRUE(unknown);
  EXPECT_EQ(json(*unknown), R"({"success":false,"binding":null,"error":"Binding with id 'nonesuch' not found in defaults"})");

  auto refused = registry->set_binding("transcribe", "ctrl+alt+k", true);
  ASSERT_TRUE(refused);
  EXPECT_EQ(json(*refused),
            R"({"success":false,"binding":null,"error":"Failed to register shortcut: Couldn't register shortcut 'ctrl+alt+k': already registered by another application"})");
  EXPECT_EQ(stored().bindings.at("transcribe").current_binding, "ctrl+space");

  ASSERT_TRUE(registry->register_binding(stored().bindings.at("transcribe")));
  auto changed = registry->set_binding("transcribe", "ctrl+j", true);
  ASSERT_TRUE(changed);
  EXPECT_EQ(json(*changed),
            R"({"success":true,"binding":{"id":"transcribe","name":"Transcribe","description":"Converts your speech into text.","default_binding":"ctrl+space","current_binding":"ctrl+j"},"error":null})");
  EXPECT_EQ(framework_->registered(), std::set<std::string>{"control+KeyJ"});
}

// The cancel binding is stored as given, never validated or registered here.
TEST_F(ShortcutRegistryTest, CancelIsStoredUnvalidated) {
  auto registry = make_registry();
  auto stored_cancel = registry->set_binding("cancel", "ctrl+nonsense", true);
  ASSERT_TRUE(stored_cancel);
  EXPECT_TRUE(stored_cancel->success);
  EXPECT_EQ(stored().bindings.at("cancel").current_binding, "ctrl+nonsense");
}

// Suspending a binding and setting it to the same key again must leave the
// key registered: the previous key string is the new one.
TEST_F(ShortcutRegistryTest, ChangingASuspendedBindingToTheSameKeyKeepsItRegistered) {
  set([](settings::AppSettings& s) { s.keyboard_implementation = Backend::Framework; });
  auto registry = make_registry();
  const auto transcribe = stored().bindings.at("transcribe");
  ASSERT_TRUE(registry->register_binding(transcribe));
  ASSERT_TRUE(registry->unregister_binding(transcribe));  // suspend_binding
  auto answer = registry->set_binding("transcribe", "ctrl+space", true);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->success);
  EXPECT_TRUE(framework_->is_registered("ctrl+space"));
}

// During a recording the hook backend holds "cancel" and, when the trigger
// has modifiers and the cancel key has none, "cancel_held".
TEST_F(ShortcutRegistryTest, TheHeldCancelJoinsTheTriggersModifiersToTheCancelKey) {
  auto registry = make_registry();
  ASSERT_TRUE(registry->init_shortcuts());
  const std::vector<std::tuple<std::string, std::string, std::string, std::vector<std::string>>> table = {
      // trigger id, trigger key, cancel key, what cancel_held is (empty: none)
      {"transcribe", "ctrl+space", "escape", {"ctrl+escape"}},
      {"transcribe_with_post_process", "ctrl+super", "escape", {"ctrl+super+escape"}},
      {"transcribe", "f9", "escape", {}},
      {"transcribe", "ctrl+space", "ctrl+q", {}},
      {"transcribe", "ctrl+space", "shift", {}},
      {"not_stored", "ctrl+space", "escape", {}},
  };
  for (const auto& [trigger, trigger_key, cancel_key, held] : table) {
    SCOPED_TRACE(trigger + " " + trigger_key + " / " + cancel_key);
    set([&](settings::AppSettings& s) {
      s.bindings["cancel"].current_binding = cancel_key;
      if (trigger != "not_stored") s.bindings[trigger].current_binding = trigger_key;
    });
    registry->register_cancel_shortcut(trigger);
    registry->wait_for_cancel_tasks();
    // Whatever is registered under cancel_held is refused a second
    // registration of the same key; nothing registered lets it through.
    for (const auto probe : {"ctrl+escape", "ctrl+super+escape"}) {
      const settings::ShortcutBinding other{"probe", "", "", "", probe};
      const bool expected_taken = !held.empty() && held[0] == probe;
      auto done = registry->register_binding(other);
      EXPECT_EQ(!done, expected_taken) << probe;
      if (done) {
        ASSERT_TRUE(registry->unregister_binding(other));
      }
    }
    registry->unregister_cancel_shortcut();
    registry->wait_for_cancel_tasks();
  }
}

// The end of a recording takes off what its start registered, also when
// the cancel binding was changed or removed meanwhile.
TEST_F(ShortcutRegistryTest, TheCancelBindingNeverOutlivesTheRecording) {
  set([](settings::AppSettings& s) { s.keyboard_implementation = Backend::Framework; });
  auto registry = make_registry();
  registry->register_cancel_shortcut("transcribe");
  registry->wait_for_cancel_tasks();
  EXPECT_TRUE(framework_->is_registered("escape"));
  // Held for the recording only: a service that rebuilds its whole set at
  // each change keeps it apart from the trigger being held.
  EXPECT_EQ(framework_->transient(), std::set<std::string>{"Escape"});
  set([](settings::AppSettings& s) { s.bindings["cancel"].current_binding = "f8"; });
  registry->unregister_cancel_shortcut();
  registry->wait_for_cancel_tasks();
  EXPECT_FALSE(framework_->is_registered("escape"));

  registry->register_cancel_shortcut("transcribe");
  registry->wait_for_cancel_tasks();
  EXPECT_TRUE(framework_->is_registered("f8"));
  set([](settings::AppSettings& s) { s.bindings.erase("cancel"); });
  registry->unregister_cancel_shortcut();
  registry->wait_for_cancel_tasks();
  EXPECT_TRUE(framework_->registered().empty());

  // Start and end posted back to back: the end does not overtake the start.
  set([](settings::AppSettings& s) { s.bindings["cancel"] = settings::default_bindings().at("cancel"); });
  registry->register_cancel_shortcut("transcribe");
  registry->unregister_cancel_shortcut();
  registry->wait_for_cancel_tasks();
  EXPECT_TRUE(framework_->registered().empty());
}

// What the shortcut settings show: a binding another program holds at the
// registration pass, and a cancel key refused at a recording's start, are
// errors there until they are registered; the mechanism is the one given.
TEST_F(ShortcutRegistryTest, RefusedBindingsReachTheSettingsViewUntilTheyAreRegistered) {
  set([](settings::AppSettings& s) {
    s.keyboard_implementation = Backend::Framework;
    s.post_process_enabled = false;
  });
  framework_->take_by_other_application("ctrl+space");
  framework_->take_by_other_application("escape");
  RegistryDeps deps;
  deps.store = store_;
  deps.framework = framework_;
  deps.handler = log_.handler();
  deps.mechanism = HotkeyMechanism::DesktopPortal;
  ShortcutRegistry registry(std::move(deps));
  ASSERT_TRUE(registry.init_shortcuts());
  auto status = registry.shortcut_status();
  EXPECT_EQ(status.mechanism, HotkeyMechanism::DesktopPortal);
  ASSERT_EQ(status.bindings.size(), 1u);
  ASSERT_TRUE(status.bindings.at("transcribe").error);
  EXPECT_NE(status.bindings.at("transcribe").error->find("another application"), std::string::npos);

  registry.register_cancel_shortcut("transcribe");
  registry.wait_for_cancel_tasks();
  EXPECT_TRUE(registry.shortcut_status().bindings.at("cancel").error);
  registry.unregister_cancel_shortcut();

  auto changed = registry.set_binding("transcribe", "ctrl+alt+d", true);
  ASSERT_TRUE(changed && changed->success);
  status = registry.shortcut_status();
  EXPECT_FALSE(status.bindings.contains("transcribe"));
  std::string json;
  status.serialize(json);
  EXPECT_EQ(json, R"({"mechanism":"desktop_portal","bindings":{"cancel":{"bound_trigger":null,"error":)"
                  R"("Couldn't register shortcut 'escape': already registered by another application"}},)"
                  R"("desktop_binding":null})");
}

// Where the desktop's own key bindings call the command line, no program can
// take keys: nothing is registered, the backend the user chose stays stored
// for the next X11 or Plasma session, and a changed binding is stored (the
// settings build the desktop's configuration lines from it).
TEST_F(ShortcutRegistryTest, OnADesktopWhoseBindingsCallTheCommandLineNothingIsRegisteredOrChanged) {
  for (auto mechanism : {HotkeyMechanism::CompositorBindings,
                         HotkeyMechanism::DesktopCustomShortcut}) {
    set([](settings::AppSettings& s) { s.keyboard_implementation = Backend::ZindleKeys; });
    keyboard_.refuse();
    RegistryDeps deps;
    deps.store = store_;
    deps.framework = framework_;
    deps.hook_factory = keyboard_.factory();
    deps.handler = log_.handler();
    deps.mechanism = mechanism;
    ShortcutRegistry registry(std::move(deps));
    ASSERT_TRUE(registry.init_shortcuts());
    EXPECT_TRUE(registry.shortcuts_initialised());
    EXPECT_EQ(stored().keyboard_implementation, Backend::ZindleKeys);
    EXPECT_EQ(keyboard_.hooks_created(), 0);
    EXPECT_TRUE(framework_->registered().empty());

    auto changed = registry.set_binding("transcribe", "ctrl+alt+d", true);
    ASSERT_TRUE(changed && changed->success) << json(*changed);
    EXPECT_EQ(stored().bindings.at("transcribe").current_binding, "ctrl+alt+d");
    EXPECT_TRUE(framework_->registered().empty());
    EXPECT_TRUE(registry.shortcut_status().bindings.empty());
    set([](settings::AppSettings& s) { s.bindings["transcribe"].current_binding = "ctrl+space"; });
  }
}

// The key the desktop's configuration binds is read at each status, so an
// edit of that configuration shows without a restart; one that cannot be
// read is left out, not guessed.
TEST_F(ShortcutRegistryTest, TheDesktopsOwnDictationKeyIsReadAtEachStatus) {
  Result<DesktopBinding> configured = DesktopBinding{};
  RegistryDeps deps;
  deps.store = store_;
  deps.handler = log_.handler();
  deps.mechanism = HotkeyMechanism::CompositorBindings;
  deps.read_desktop_binding = [&] { return configured; };
  ShortcutRegistry registry(std::move(deps));
  EXPECT_EQ(registry.shortcut_status().desktop_binding, DesktopBinding{});
  configured = DesktopBinding{"ctrl+space", true};
  const auto status = registry.shortcut_status();
  EXPECT_EQ(status.desktop_binding, (DesktopBinding{"ctrl+space", true}));
  std::string json;
  status.serialize(json);
  EXPECT_NE(json.find(R"("desktop_binding":{"keys":"ctrl+space","hold":true})"), std::string::npos) << json;
  configured = fail("cannot connect to sway's IPC socket");
  EXPECT_EQ(registry.shortcut_status().desktop_binding, std::nullopt);
}

}  // namespace
}  // namespace parlavo::shortcuts
