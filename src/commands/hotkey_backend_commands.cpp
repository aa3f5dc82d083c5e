/*
 * Switches the global hotkeys between the hook library and the framework's service, captures keys
 * for the binding dialog, and stores the tray and accelerator settings. A switch takes the hotkeys
 * off the old backend, stores the choice, then starts or registers the new one and announces the
 * result. Capture runs on its own thread, which polls a listener and forwards events to the main
 * window. Starting, stopping and closing the window share one hook state: two atomic flags, plus a
 * listener and a binding id under separate mutexes. Ending a capture clears the flags and joins
 * the thread before the listener is released.
 */
#include "commands/hotkey_backend_commands.hpp"

#include <chrono>

#include <fmt/format.h>

#include "commands/log_targets.hpp"
#include "commands/settings_commands.hpp"
#include "runtime/json.hpp"
#include "runtime/log.hpp"

namespace parlavo::commands {

namespace {

using settings::KeyboardImplementation;

// The logger is looked up on the first call and kept in a function-local static, whose
// initialization is thread-safe; both the command functions and the capture thread log through it.
const std::shared_ptr<spdlog::logger>& key_capture_log() {
  static const auto instance = log::get("parlavo_app_lib::shortcut::zindle_keys");
  return instance;
}

constexpr std::string_view kHookValue = "zindle_keys";
constexpr std::string_view kFrameworkValue = "framework";
// The pause between two passes of the capture loop. It bounds how long a join waits for the
// sleeping thread, and since each pass takes one event, at most about 100 events a second are
// forwarded.
constexpr std::chrono::milliseconds kCapturePoll{10};

std::string_view display_name(KeyboardImplementation backend) {
  return backend == KeyboardImplementation::ZindleKeys ? "ZindleKeys" : "Framework global shortcuts";
}

// The match is exact and nothing is refused: "zindle_keys" gives the hook library, "framework"
// gives the framework's service, and "Zindle_Keys" also gives the framework's service, but with a
// warning in the log.
KeyboardImplementation backend_for(std::string_view implementation) {
  if (implementation == kHookValue) return KeyboardImplementation::ZindleKeys;
  if (implementation != kFrameworkValue) {
    shortcut_log()->warn("Unknown keyboard implementation '{}'; using the framework's global shortcuts",
                         implementation);
  }
  return KeyboardImplementation::Framework;
}

Status store_backend(settings::SettingsStore& store, KeyboardImplementation backend) {
  return write_setting(store, [&](settings::AppSettings& s) { s.keyboard_implementation = backend; });
}

// The payload is built as text to fix the order of its keys. Dumping through nlohmann::json adds
// the quotes and escapes, so a quote inside the text cannot break the JSON. Sending "framework"
// with no reset ids gives
// {"setting":"keyboard_implementation","value":"framework","reset_bindings":[]}.
void announce_switch(fw::EventHub& events, std::string_view implementation, const std::vector<std::string>& reset) {
  std::string payload = R"({"setting":"keyboard_implementation","value":)";
  payload += nlohmann::json(implementation).dump();
  payload += R"(,"reset_bindings":)";
  payload += nlohmann::json(reset).dump();
  payload += '}';
  (void)events.emit(kSettingsChanged, fw::RawJson{std::move(payload)});
}

// The checks both capture commands start with.
Result<std::shared_ptr<shortcuts::ZindleKeysState>> active_hook_state(settings::SettingsStore& store,
                                                           shortcuts::ShortcutManager& shortcuts) {
  if (store.get_settings().keyboard_implementation != KeyboardImplementation::ZindleKeys) {
    return fail("zindle-keys is not the active keyboard implementation");
  }
  // The stored setting alone does not prove that the hook library runs: a choice made behind a
  // closed gate is stored before the backend starts, so the state can still be null here.
  auto state = shortcuts.hook_state();
  if (!state) return fail("ZindleKeysState not initialized");
  return state;
}

// The capture thread: hands each key event of the stored listener to the
// windows until the run flag is cleared.
void capture_loop(fw::EventHub& events, shortcuts::ZindleKeysState& state) {
  while (state.run.load()) {
    std::optional<shortcuts::KeyCaptureEvent> event;
    {
      // The lock covers only taking the event. Sending and sleeping happen without it, so another
      // thread can reach the listener between passes. With no listener stored, the loop idles
      // until the run flag is cleared.
      std::lock_guard lock(state.listener_mutex);
      if (state.recording_listener) event = state.recording_listener->next_event();
    }
    if (event) {
      fw::RawJson payload;
      event->serialize(payload.text);
      // Every key typed anywhere reaches the capture: only the main window,
      // whose dialog asked for it, may see them.
      if (auto sent = events.emit_to("main", kKeyCaptureEvent, std::move(payload)); !sent) {
        key_capture_log()->error("Failed to emit key event: {}", sent.error().message);
      }
    }
    std::this_thread::sleep_for(kCapturePoll);
  }
  key_capture_log()->debug("Recording loop ended");
}

// Does nothing when no capture was started or its thread was joined already, so callers need not
// check first. The id comparison keeps the capture thread from joining itself, which would never
// finish.
void join_capture_thread(shortcuts::ZindleKeysState& state) {
  if (state.capture_thread.joinable() && state.capture_thread.id() != std::this_thread::get_id()) {
    state.capture_thread.join();
  }
}

// Works on an idle state too: each step tolerates a missing thread, listener or binding id. The
// join must come before the listener lock is taken, because the thread needs that lock to finish
// its pass and the two would otherwise wait for each other.
void end_capture(shortcuts::ZindleKeysState& hook) {
  hook.is_recording.store(false);
  hook.run.store(false);
  // The thread ends within one poll; waiting for it means no key event of
  // this capture reaches the windows afterwards.
  join_capture_thread(hook);
  {
    std::lock_guard lock(hook.listener_mutex);
    if (hook.recording_listener) {
      hook.recording_listener->stop();
      hook.recording_listener.reset();
    }
  }
  std::lock_guard lock(hook.binding_id_mutex);
  hook.recording_binding_id.reset();
}

}  // namespace

// Appends to the text already in out and does not clear it. A default result adds
// {"success":true,"reset_bindings":[]}.
void ImplementationChangeResult::serialize(std::string& out) const {
  out += R"({"success":)";
  out += success ? "true" : "false";
  out += R"(,"reset_bindings":)";
  out += nlohmann::json(reset_bindings).dump();
  out += '}';
}

Result<ImplementationChangeResult> change_keyboard_implementation_setting(settings::SettingsStore& store,
                                                                          shortcuts::ShortcutManager& shortcuts,
                                                                          const shortcuts::HotkeyGate& gate,
                                                                          fw::EventHub& events,
                                                                          std::string_view implementation) {
  const auto chosen = backend_for(implementation);
  const auto current = store.get_settings().keyboard_implementation;
  // Choosing the backend already stored is a success with an empty reset list: nothing is
  // unregistered, written or announced. An unknown text counts as the framework's service here, so
  // it is no change when that one is current.
  if (chosen == current) return ImplementationChangeResult{};

  shortcut_log()->info("Switching keyboard implementation from {} to {}", display_name(current), display_name(chosen));
  shortcuts.unregister_all_shortcuts(current);
  if (auto stored = store_backend(store, chosen); !stored) return std::unexpected(stored.error());

  std::vector<std::string> reset;
  // On this path the reset list stays empty, yet the switch is still announced and answered as
  // successful.
  if (!gate.hotkeys_allowed()) {
    // Behind a closed gate the choice is only stored; the gate starts the
    // backend and registers the hotkeys once it opens.
  } else if (chosen == KeyboardImplementation::ZindleKeys && !shortcuts.hook_state()) {
    // Reached only while no hook state exists. No registration call follows a successful start
    // here and the reset list stays empty; a hook library that already runs takes the branch
    // below.
    if (auto started = shortcuts.start_hook_backend(); !started) {
      const auto cause = fmt::format("Failed to initialize ZindleKeys: {}", started.error().message);
      shortcut_log()->error("{}", cause);
      (void)store_backend(store, KeyboardImplementation::Framework);
      (void)shortcuts.register_all_shortcuts(KeyboardImplementation::Framework);
      // Returning here skips the announcement, so a failed start is reported only as this error.
      return fail(cause + ". The framework's global shortcuts are in use again.");
    }
  } else {
    reset = shortcuts.register_all_shortcuts(chosen);
  }

  announce_switch(events, implementation, reset);
  shortcut_log()->info("Keyboard implementation switched to {}", display_name(chosen));
  return ImplementationChangeResult{true, std::move(reset)};
}

// Answers from the stored setting and not from what is running, so a choice made behind a closed
// gate shows at once.
std::string get_keyboard_implementation(settings::SettingsStore& store) {
  return settings::to_text(store.get_settings().keyboard_implementation);
}

Status start_zindle_keys_recording(settings::SettingsStore& store, shortcuts::ShortcutManager& shortcuts, fw::EventHub& events,
                                   std::string binding_id) {
  auto state = active_hook_state(store, shortcuts);
  if (!state) return std::unexpected(state.error());
  auto& hook = **state;
  if (hook.is_recording.load()) return fail("Already recording");

  // The new listener is created before any shared state is touched, so a failure here leaves the
  // hook state as it was.
  auto listener = shortcuts.create_key_listener();
  if (!listener) return fail(fmt::format("Failed to create keyboard listener: {}", listener.error().message));
  // The thread of an earlier capture has seen its run flag cleared and ends
  // within one poll.
  join_capture_thread(hook);
  {
    std::lock_guard lock(hook.listener_mutex);
    if (hook.recording_listener) hook.recording_listener->stop();
    hook.recording_listener = std::move(*listener);
  }
  {
    std::lock_guard lock(hook.binding_id_mutex);
    hook.recording_binding_id = std::move(binding_id);
  }
  // Both flags must be set before the thread starts: the loop tests the run flag first and would
  // end at once if it were still false.
  hook.is_recording.store(true);
  hook.run.store(true);
  // The state joins the thread before it ends, so the thread need not keep
  // it alive.
  hook.capture_thread = NamedThread("key-capture", [&events, &hook] { capture_loop(events, hook); });
  key_capture_log()->debug("Started zindle-keys recording mode");
  return {};
}

// Stopping when no capture runs still succeeds, but the hook library must be the stored backend
// and started, otherwise the check's error is returned.
Status stop_zindle_keys_recording(settings::SettingsStore& store, shortcuts::ShortcutManager& shortcuts) {
  auto state = active_hook_state(store, shortcuts);
  if (!state) return std::unexpected(state.error());
  end_capture(**state);
  key_capture_log()->debug("Stopped zindle-keys recording mode");
  return {};
}

// Asks for the hook state directly, without the stored-backend check, so a capture still ends if
// the setting has changed since it began. When a close request is followed by destruction, the
// second event finds the recording flag cleared and returns.
void end_key_capture_on_window_event(shortcuts::ShortcutManager& shortcuts, const fw::WindowEvent& event) {
  using Kind = fw::WindowEvent::Kind;
  if (event.label != "main" || (event.kind != Kind::CloseRequested && event.kind != Kind::Destroyed)) return;
  auto state = shortcuts.hook_state();
  if (!state || !state->is_recording.load()) return;
  end_capture(*state);
  key_capture_log()->debug("Stopped zindle-keys recording mode: the main window was closed");
}

void change_show_tray_icon_setting(settings::SettingsStore& store, SettingsEffects& effects, bool enabled) {
  (void)write_setting(store, [&](settings::AppSettings& s) { s.show_tray_icon = enabled; });
  effects.set_tray_visibility(enabled);
}

// The reload is requested after the write, so a load that follows the request can find the new
// value in the settings.
void change_transcribe_accelerator_setting(settings::SettingsStore& store, const std::function<void()>& request_reload,
                                           settings::TranscribeAcceleratorSetting accelerator) {
  (void)write_setting(store, [&](settings::AppSettings& s) { s.transcribe_accelerator = accelerator; });
  request_reload();
}

void change_transcribe_gpu_device(settings::SettingsStore& store, const std::function<void()>& request_reload,
                                  std::int32_t device) {
  (void)write_setting(store, [&](settings::AppSettings& s) { s.transcribe_gpu_device = device; });
  request_reload();
}

}  // namespace parlavo::commands
