/*
 * Exercises the functions that change hotkey bindings, switch the keyboard backend and capture
 * keys, calling them directly instead of through the dispatcher. The fixture supplies a settings
 * store, a recording shortcut manager, a gate and an event sink, and the tests compare the
 * manager's call log as exact text, so the order of backend calls is part of what is checked. Key
 * capture depends on two things in turn: the stored backend must be ZindleKeys and its state must
 * exist. A started capture holds that state until it is stopped or the main window closes.
 */
#include "commands/bindings_commands.hpp"

#include "commands/hotkey_backend_commands.hpp"
#include "commands/settings_commands.hpp"
#include "framework/fake/fake_host.hpp"
#include "settings_command_fixture.hpp"

namespace parlavo::commands::testing {
namespace {

using settings::KeyboardImplementation;

using BindingCommandsTest = CommandTest;

// An open gate makes the manager register the new hotkey, while a closed one still saves it but
// only stores it. The last word of each logged set_binding call tells the two apart.
TEST_F(BindingCommandsTest, ChangeAndResetRegisterOnlyWhenTheGateAllows) {
  ASSERT_TRUE(change_binding(shortcuts_, gate_, "transcribe", "ctrl+alt+d"));
  ASSERT_TRUE(reset_binding(store(), shortcuts_, gate_, "transcribe_with_post_process"));
  gate_.allowed = false;
  ASSERT_TRUE(change_binding(shortcuts_, gate_, "transcribe", "ctrl+alt+e"));
  // A reset first asks the manager to express the default for the current backend, then binds what
  // it answers. The "mapped+" prefix proves that the answer is used and not the raw default.
  EXPECT_EQ(shortcuts_.calls,
            (std::vector<std::string>{
                "set_binding transcribe ctrl+alt+d register",
                "binding_for transcribe_with_post_process " +
                    settings::default_bindings().at("transcribe_with_post_process").default_binding + " zindle_keys",
                "set_binding transcribe_with_post_process mapped+" +
                    settings::default_bindings().at("transcribe_with_post_process").default_binding + " register",
                "set_binding transcribe ctrl+alt+e store",
            }));
}

// The manager's own error text passes through unchanged, whereas an unknown id is refused with a
// message naming that id.
TEST_F(BindingCommandsTest, ErrorsOfTheShortcutManagerAndUnknownIds) {
  shortcuts_.set_binding_answer = fail("Binding cannot be empty");
  auto changed = change_binding(shortcuts_, gate_, "transcribe", "   ");
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().message, "Binding cannot be empty");

  auto reset = reset_binding(store(), shortcuts_, gate_, "nope");
  ASSERT_FALSE(reset);
  EXPECT_EQ(reset.error().message, "No binding with id 'nope'");
}

TEST_F(BindingCommandsTest, SuspendAndResumeTouchOnlyTheBackend) {
  // Taken before any call, so the comparison at the end proves that suspending and resuming write
  // nothing to the settings file.
  const auto writes = store().file_writes();
  // Unlike a reset, suspend and resume accept an unknown id as success, and the call log below
  // shows that neither reaches the backend for it.
  EXPECT_TRUE(suspend_binding(store(), shortcuts_, "nope"));
  EXPECT_TRUE(resume_binding(store(), shortcuts_, gate_, "nope"));
  EXPECT_TRUE(suspend_binding(store(), shortcuts_, "transcribe"));
  shortcuts_.register_answer = fail("key taken");
  auto resumed = resume_binding(store(), shortcuts_, gate_, "transcribe");
  ASSERT_FALSE(resumed);
  EXPECT_EQ(resumed.error().message, "key taken");
  // A failed resume is both returned to the caller and logged once with its id.
  EXPECT_EQ(log_.at(spdlog::level::err),
            std::vector<std::string>{"resume_binding error for id 'transcribe': key taken"});

  // The register answer is still set to fail, so success here means that the closed gate kept the
  // backend from being asked. The log accordingly holds a single register call.
  gate_.allowed = false;
  EXPECT_TRUE(resume_binding(store(), shortcuts_, gate_, "transcribe"));
  EXPECT_EQ(shortcuts_.calls, (std::vector<std::string>{"unregister transcribe", "register transcribe"}));
  EXPECT_EQ(store().file_writes(), writes);
}

// One row of the switch table: the state before the call, the requested text, and the expected
// backend calls, answer, stored setting and events.
struct SwitchCase {
  std::string name;
  KeyboardImplementation stored_before;
  bool hook_running;
  bool hook_starts;
  std::string implementation;
  std::vector<std::string> calls;
  std::string answer;  // the answer's JSON, or the error text
  KeyboardImplementation stored_after;
  std::vector<std::string> announced;
};

// Every completed switch is announced, the first start of the hook library
// included; unregistering comes before the new backend is stored; the
// setting names the backend holding the hotkeys afterwards.
TEST_F(BindingCommandsTest, BackendSwitch) {
  // Builds the expected event line. The value is the text the caller sent, so "windows" is
  // announced as "windows" even though the stored setting becomes Framework.
  const auto payload = [](std::string value, std::string reset) {
    return R"(settings-changed {"setting":"keyboard_implementation","value":")" + value + R"(","reset_bindings":)" +
           reset + "}";
  };
  // Three paths differ in how the new backend gets its hotkeys. A backend that is already usable
  // goes through register_all and reports the reset ids; a first start goes through start_hook
  // alone and reports none; a failed start falls back to register_all for the framework, keeps the
  // old setting and announces nothing. The "stored" word in each unregister_all entry is the
  // setting at that moment, which shows that the old value is still in place then.
  const std::vector<SwitchCase> cases = {
      {"same backend",
       KeyboardImplementation::ZindleKeys,
       true,
       true,
       "zindle_keys",
       {},
       R"({"success":true,"reset_bindings":[]})",
       KeyboardImplementation::ZindleKeys,
       {}},
      {"unknown text selects the framework",
       KeyboardImplementation::ZindleKeys,
       true,
       true,
       "windows",
       {"unregister_all zindle_keys stored zindle_keys", "register_all framework"},
       R"({"success":true,"reset_bindings":["transcribe_with_post_process"]})",
       KeyboardImplementation::Framework,
       {payload("windows", R"(["transcribe_with_post_process"])")}},
      {"first start of the hook library",
       KeyboardImplementation::Framework,
       false,
       true,
       "zindle_keys",
       {"unregister_all framework stored framework", "start_hook"},
       R"({"success":true,"reset_bindings":[]})",
       KeyboardImplementation::ZindleKeys,
       {payload("zindle_keys", "[]")}},
      {"hook library already running",
       KeyboardImplementation::Framework,
       true,
       true,
       "zindle_keys",
       {"unregister_all framework stored framework", "register_all zindle_keys"},
       R"({"success":true,"reset_bindings":["transcribe_with_post_process"]})",
       KeyboardImplementation::ZindleKeys,
       {payload("zindle_keys", R"(["transcribe_with_post_process"])")}},
      {"hook library fails to start",
       KeyboardImplementation::Framework,
       false,
       false,
       "zindle_keys",
       {"unregister_all framework stored framework", "start_hook", "register_all framework"},
       "Failed to initialize ZindleKeys: no X display. The framework's global shortcuts are in use again.",
       KeyboardImplementation::Framework,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(write_setting(store(), [&](settings::AppSettings& s) { s.keyboard_implementation = c.stored_before; }));
    // A null state means the hook library has not started yet, which is what sends a switch to
    // start_hook instead of register_all.
    shortcuts_.state = c.hook_running ? std::make_shared<shortcuts::ZindleKeysState>() : nullptr;
    shortcuts_.start_answer = c.hook_starts ? Status{} : fail("no X display");
    // Set for every row, so an empty reset_bindings in an answer comes from the path taken and not
    // from the manager having nothing to report.
    shortcuts_.reset_ids = {"transcribe_with_post_process"};
    // Calls and events from the previous row and from the setup write must not count towards this
    // one.
    shortcuts_.calls.clear();
    clear_emitted();

    auto result = change_keyboard_implementation_setting(store(), shortcuts_, gate_, events_, c.implementation);

    std::string answer;
    // Success and failure are reduced to one string, so a single column of the table can hold
    // either the JSON or the error text.
    if (result) {
      result->serialize(answer);
    } else {
      answer = result.error().message;
    }
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(shortcuts_.calls, c.calls);
    EXPECT_EQ(store().get_settings().keyboard_implementation, c.stored_after);
    EXPECT_EQ(get_keyboard_implementation(store()), settings::to_text(c.stored_after));
    EXPECT_EQ(emitted(), c.announced);
  }
  // Neither the backend nor the event sink may be called with a lock held, as a callback that
  // needs the same lock could then deadlock.
  EXPECT_FALSE(shortcuts_.called_under_lock);
  EXPECT_FALSE(emitted_under_lock());
}

// With the gate closed the old hotkeys are still dropped and the change is still announced, but no
// register_all follows, so no backend holds hotkeys afterwards.
TEST_F(BindingCommandsTest, BackendSwitchBehindAClosedGateOnlyStoresTheChoice) {
  gate_.allowed = false;
  auto result = change_keyboard_implementation_setting(store(), shortcuts_, gate_, events_, "framework");
  ASSERT_TRUE(result);
  EXPECT_EQ(shortcuts_.calls, std::vector<std::string>{"unregister_all zindle_keys stored zindle_keys"});
  EXPECT_EQ(store().get_settings().keyboard_implementation, KeyboardImplementation::Framework);
  EXPECT_EQ(emitted().size(), 1U);
}

// Walks through the refusals in the order they are met: wrong backend, then missing state, then a
// listener that cannot be created.
TEST_F(BindingCommandsTest, KeyCaptureRefusals) {
  const auto error_of = [](const Status& s) { return s ? std::string("ok") : s.error().message; };
  ASSERT_TRUE(write_setting(
      store(), [](settings::AppSettings& s) { s.keyboard_implementation = KeyboardImplementation::Framework; }));
  EXPECT_EQ(error_of(start_zindle_keys_recording(store(), shortcuts_, events_, "transcribe")),
            "zindle-keys is not the active keyboard implementation");
  EXPECT_EQ(error_of(stop_zindle_keys_recording(store(), shortcuts_)),
            "zindle-keys is not the active keyboard implementation");
  ASSERT_TRUE(write_setting(
      store(), [](settings::AppSettings& s) { s.keyboard_implementation = KeyboardImplementation::ZindleKeys; }));
  EXPECT_EQ(error_of(start_zindle_keys_recording(store(), shortcuts_, events_, "transcribe")),
            "ZindleKeysState not initialized");
  shortcuts_.state = std::make_shared<shortcuts::ZindleKeysState>();
  // Stopping when no capture is running counts as success, so callers need not check first.
  EXPECT_EQ(error_of(stop_zindle_keys_recording(store(), shortcuts_)), "ok");
  shortcuts_.listener_error = "no hook";
  EXPECT_EQ(error_of(start_zindle_keys_recording(store(), shortcuts_, events_, "transcribe")),
            "Failed to create keyboard listener: no hook");
  // A failed start must leave the flag clear, or the next attempt would be refused as "Already
  // recording".
  EXPECT_FALSE(shortcuts_.state->is_recording);
}

TEST_F(BindingCommandsTest, KeyCaptureSendsKeyEventsUntilStopped) {
  // Only the main window's dialog sees the keys, never the overlays.
  events_.subscribe("main", "zindle-keys-event", 1);
  events_.subscribe("recording_overlay", "zindle-keys-event", 1);
  shortcuts_.state = std::make_shared<shortcuts::ZindleKeysState>();
  // The fake listener is given this event to deliver, and its fields reappear in the page's JSON
  // below.
  shortcuts_.listener_events = {shortcuts::KeyCaptureEvent{{"ctrl", "shift"}, "space", true, "ctrl+shift+space"}};

  ASSERT_TRUE(start_zindle_keys_recording(store(), shortcuts_, events_, "transcribe"));
  // Delivery to a page happens in a later main-thread task, so the test waits for it instead of
  // reading the events straight away.
  EXPECT_EQ(
      wait_for_page_delivery("page:"),
      R"(page:main zindle-keys-event {"modifiers":["ctrl","shift"],"key":"space","is_key_down":true,"hotkey_string":"ctrl+shift+space"})");
  // One main-thread task delivers an event to every window it goes to.
  for (const auto& e : emitted()) EXPECT_FALSE(e.starts_with("page:recording_overlay")) << e;
  EXPECT_EQ(shortcuts_.state->recording_binding_id, "transcribe");
  auto again = start_zindle_keys_recording(store(), shortcuts_, events_, "transcribe");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "Already recording");

  // Kept before the stop, so the flag checked belongs to the listener of the first capture.
  const auto first_stopped = shortcuts_.last_listener_stopped;
  ASSERT_TRUE(stop_zindle_keys_recording(store(), shortcuts_));
  EXPECT_TRUE(*first_stopped);
  EXPECT_FALSE(shortcuts_.state->is_recording);
  EXPECT_EQ(shortcuts_.state->recording_binding_id, std::nullopt);
  // A second capture under another id proves that the stop released everything that blocks a
  // start.
  ASSERT_TRUE(start_zindle_keys_recording(store(), shortcuts_, events_, "cancel"));
  ASSERT_TRUE(stop_zindle_keys_recording(store(), shortcuts_));
}

// A capture must not outlive the dialog that asked for it: closing the main
// window hides it (kept by the tray) or destroys it, and either way ends the
// capture so that the next one can start. Other windows closing leave it on.
TEST_F(BindingCommandsTest, ClosingTheMainWindowEndsKeyCapture) {
  for (const bool kept_hidden : {true, false}) {
    SCOPED_TRACE(kept_hidden ? "hidden" : "destroyed");
    fw::FakeHost host;
    host.add_window("main");
    host.add_window("recording_overlay");
    // Capture is ended before the close is held back, so the same handler serves a window that
    // stays hidden and one that goes away.
    host.set_window_event_sink([&](const fw::WindowEvent& event) {
      end_key_capture_on_window_event(shortcuts_, event);
      if (kept_hidden && event.kind == fw::WindowEvent::Kind::CloseRequested) event.prevent_close();
    });
    // Each pass starts from a fresh state, so a capture left over from the first cannot affect the
    // second.
    shortcuts_.state = std::make_shared<shortcuts::ZindleKeysState>();
    ASSERT_TRUE(start_zindle_keys_recording(store(), shortcuts_, events_, "transcribe"));
    const auto listener_stopped = shortcuts_.last_listener_stopped;

    host.request_close("recording_overlay");
    EXPECT_TRUE(shortcuts_.state->is_recording);
    EXPECT_FALSE(*listener_stopped);

    host.request_close("main");
    // Confirms that the pass really took its intended path: the window survives only where the
    // close was prevented.
    EXPECT_EQ(host.window("main") != nullptr, kept_hidden);
    EXPECT_FALSE(shortcuts_.state->is_recording);
    EXPECT_TRUE(*listener_stopped);
    EXPECT_EQ(shortcuts_.state->recording_binding_id, std::nullopt);
    EXPECT_TRUE(start_zindle_keys_recording(store(), shortcuts_, events_, "cancel"));
    ASSERT_TRUE(stop_zindle_keys_recording(store(), shortcuts_));
  }
}

}  // namespace
}  // namespace parlavo::commands::testing
