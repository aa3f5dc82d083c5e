#pragma once
// The global shortcuts as the binding, backend-switch and key-capture
// commands see them: a narrow view of the shortcut manager, the account
// gate's answer on whether hotkeys may be registered, and the hook backend's
// capture state.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "runtime/error.hpp"
#include "runtime/named_thread.hpp"
#include "settings/enums.hpp"
#include "settings/shortcut_binding.hpp"

namespace parlavo::shortcuts {

// The answer of change_binding and reset_binding: success with the stored
// binding, or failure with a reason.
struct BindingResponse {
  bool success = false;
  std::optional<settings::ShortcutBinding> binding;
  std::optional<std::string> error;

  bool operator==(const BindingResponse&) const = default;
  // Appends {"success":…,"binding":…|null,"error":…|null}.
  void serialize(std::string& out) const;
};

// One key event of a key capture.
struct KeyCaptureEvent {
  std::vector<std::string> modifiers;  // subset of ctrl, alt, shift, super, fn in that order
  std::optional<std::string> key;      // "space"; none for a modifier change
  bool is_key_down = false;
  std::string hotkey_string;  // "ctrl+shift+space"
  // Appends {"modifiers":[…],"key":…|null,"is_key_down":…,"hotkey_string":…}.
  void serialize(std::string& out) const;
};

// How this desktop lets a program have hotkeys, which the shortcut settings
// explain: a keyboard hook (X11), the desktop's shortcut service (the
// GlobalShortcuts portal), lines the user adds to the compositor's
// configuration (wlroots compositors), a custom shortcut the user binds in
// the desktop's keyboard settings (GNOME before its portal had shortcuts),
// or nothing known.
enum class HotkeyMechanism { KeyboardHook, DesktopPortal, CompositorBindings, DesktopCustomShortcut, None };
std::string_view hotkey_mechanism_name(HotkeyMechanism mechanism);

// One binding as the desktop holds it.
struct BindingState {
  // The trigger the desktop bound, where it is not the key the user chose.
  std::optional<std::string> bound_trigger;
  // Why the binding is not on the keyboard (refused or left unbound).
  std::optional<std::string> error;
  bool operator==(const BindingState&) const = default;
};

// The dictation key as the desktop's own configuration binds it, where the
// desktop runs `parlavo --toggle-transcription` for a key (sway), not the key
// chosen in the settings.
struct DesktopBinding {
  // In the bindings' notation ("ctrl+space"); none: the configuration binds
  // no key to the dictation.
  std::optional<std::string> keys;
  // The key is held to dictate (the command runs on press and on release);
  // else a tap starts and the next tap stops.
  bool hold = false;
  bool operator==(const DesktopBinding&) const = default;
};

// The answer of get_shortcut_status, by binding id; a binding registered
// as chosen has no entry.
struct ShortcutStatus {
  HotkeyMechanism mechanism = HotkeyMechanism::None;
  std::map<std::string, BindingState> bindings;
  // None where the desktop's configuration is not read (or could not be).
  std::optional<DesktopBinding> desktop_binding;
  bool operator==(const ShortcutStatus&) const = default;
  // Appends {"mechanism":…,"bindings":{id:{"bound_trigger":…,"error":…}},
  // "desktop_binding":{"keys":…,"hold":…}|null}.
  void serialize(std::string& out) const;
};

// A key listener of the hook library, used while the binding dialog waits
// for a combination.
class KeyListener {
 public:
  virtual ~KeyListener() = default;
  // The next key event, without waiting.
  virtual std::optional<KeyCaptureEvent> next_event() = 0;
  // Ends the listener (stop_key_recording).
  virtual void stop() = 0;
};

// The hook backend's shared state, present once the hook library has been
// started in this process.
struct ZindleKeysState {
  std::atomic<bool> is_recording{false};
  std::atomic<bool> run{false};  // the capture thread runs while it is true
  std::mutex listener_mutex;
  std::unique_ptr<KeyListener> recording_listener;
  std::mutex binding_id_mutex;
  std::optional<std::string> recording_binding_id;
  // The capture thread of the latest capture; joined before the next one
  // starts and when the state ends.
  NamedThread capture_thread;

  ~ZindleKeysState();
};

// The global-shortcut operations the commands call into.
class ShortcutManager {
 public:
  virtual ~ShortcutManager() = default;

  // Validates, (when `register_keys`) registers and stores a key string for
  // a binding id: a BindingResponse, or an error text. Without
  // `register_keys` the key string is validated and stored only.
  virtual Result<BindingResponse> set_binding(std::string_view id, std::string_view binding, bool register_keys) = 0;
  // One binding with the backend named by the settings.
  virtual Status register_binding(const settings::ShortcutBinding& binding) = 0;
  virtual Status unregister_binding(const settings::ShortcutBinding& binding) = 0;
  // Registers (enabled) or unregisters the bindings that need refinement.
  virtual void sync_cleanup_only_shortcuts(const settings::BindingMap& bindings, bool enabled) = 0;
  // Every binding onto `backend`; the ids whose key strings were reset.
  virtual std::vector<std::string> register_all_shortcuts(settings::KeyboardImplementation backend) = 0;
  virtual void unregister_all_shortcuts(settings::KeyboardImplementation backend) = 0;
  // The key string to use for a binding under a backend.
  virtual std::string binding_for_implementation(std::string_view id, std::string_view key,
                                                 settings::KeyboardImplementation backend) = 0;

  // The hook backend's state; null until the hook library has started.
  virtual std::shared_ptr<ZindleKeysState> hook_state() = 0;
  // Starts the hook library (zindle_keys::init_shortcuts), which registers
  // every binding itself; the cause on failure.
  virtual Status start_hook_backend() = 0;
  // A new key listener of the hook library.
  virtual Result<std::unique_ptr<KeyListener>> create_key_listener() = 0;
  // What the desktop made of the bindings: the triggers it bound otherwise
  // and the bindings it refused.
  virtual ShortcutStatus shortcut_status() { return {}; }
};

// The account gate's rule for hotkeys: true once the dictation hotkeys are
// initialised in this process and the gate lets this device dictate.
class HotkeyGate {
 public:
  virtual ~HotkeyGate() = default;
  virtual bool hotkeys_allowed() const = 0;
};

}  // namespace parlavo::shortcuts
