#pragma once
// The shortcut registry: which bindings are registered with the system at
// any moment, and with which of the two backends (the hook backend, or the
// framework's global-shortcut service). It initialises the hotkeys once per
// process, registers and takes off every binding when the account gate or
// the backend switch asks, changes one binding's key string, keeps the
// clean-up bindings in step with post-processing, and holds the cancel
// binding only while a recording runs.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/services/interfaces.hpp"
#include "runtime/named_thread.hpp"
#include "settings/settings_store.hpp"
#include "shortcuts/bindings_ports.hpp"
#include "shortcuts/hook_backend.hpp"
#include "shortcuts/validation.hpp"

namespace parlavo::shortcuts {

struct RegistryDeps {
  std::shared_ptr<settings::SettingsStore> store;
  // The framework's service; null where there is none (then the framework
  // backend refuses every registration).
  std::shared_ptr<fw::GlobalShortcuts> framework;
  // The platform hook; null where there is none (the hook backend cannot
  // start).
  InputHookFactory hook_factory;
  // The dictation pipeline's handler of every hotkey event.
  ShortcutEventHandler handler;
  // Whether this device may register hotkeys (it has an account); null:
  // always.
  std::function<bool()> account_allows;
  HookBackendOptions hook_options;
  // How this desktop gives hotkeys, for the shortcut settings.
  HotkeyMechanism mechanism = HotkeyMechanism::KeyboardHook;
  // Reads the dictation key from the desktop's own configuration, at each
  // status (the user edits it while Parlavo runs); null where the desktop
  // has none to read.
  std::function<Result<DesktopBinding>()> read_desktop_binding;
};

class ShortcutRegistry final : public ShortcutManager {
 public:
  explicit ShortcutRegistry(RegistryDeps deps);
  ~ShortcutRegistry() override;

  // Once per process; a refusal for want of an account leaves it to be run
  // again. Falls back to the framework backend (and stores that) when the
  // hook backend cannot start. Always succeeds; failures are logged.
  Status init_shortcuts();
  bool shortcuts_initialised() const { return initialised_.load(); }

  // A recording starts (with the binding that started it) or ends. Both run
  // on one serial queue, so an end never overtakes its start, and the end
  // takes off exactly what the start registered.
  void register_cancel_shortcut(std::string trigger_id);
  void unregister_cancel_shortcut();
  // Returns once every queued cancel task has run.
  void wait_for_cancel_tasks();

  Result<BindingResponse> set_binding(std::string_view id, std::string_view binding,
                                                bool register_keys) override;
  Status register_binding(const settings::ShortcutBinding& binding) override;
  Status unregister_binding(const settings::ShortcutBinding& binding) override;
  void sync_cleanup_only_shortcuts(const settings::BindingMap& bindings, bool enabled) override;
  std::vector<std::string> register_all_shortcuts(Backend backend) override;
  void unregister_all_shortcuts(Backend backend) override;
  std::string binding_for_implementation(std::string_view id, std::string_view key, Backend backend) override;
  std::shared_ptr<ZindleKeysState> hook_state() override;
  Status start_hook_backend() override;
  Result<std::unique_ptr<KeyListener>> create_key_listener() override;
  ShortcutStatus shortcut_status() override;

 private:
  struct CancelRegistration {
    Backend backend;
    settings::ShortcutBinding binding;
  };

  std::shared_ptr<HookBackend> hook() const;
  // Where the desktop's own key bindings call the command line (sway, GNOME
  // before 48), no program can take keys: nothing is registered.
  bool keys_are_the_desktops() const;
  Status register_with(Backend backend, const settings::ShortcutBinding& binding, bool transient = false);
  // Keeps why a binding is off the keyboard until it is registered again.
  void note_refusal(const std::string& id, const std::string& reason);
  void forget_refusal(const std::string& id);
  Status unregister_with(Backend backend, const settings::ShortcutBinding& binding);
  void post_cancel_task(std::function<void()> task);
  void register_cancel_now(const std::string& trigger_id);
  void unregister_cancel_now();

  RegistryDeps deps_;
  std::mutex init_mutex_;  // one initialisation at a time, on any thread
  std::atomic<bool> initialised_{false};
  mutable std::mutex hook_mutex_;
  std::shared_ptr<HookBackend> hook_;
  std::shared_ptr<ZindleKeysState> hook_state_;
  mutable std::mutex refusals_mutex_;
  std::map<std::string, std::string> refusals_;  // binding id -> reason
  // The cancel tasks' serial queue; the registrations of the running
  // recording belong to its worker alone.
  std::vector<CancelRegistration> cancel_registered_;
  std::shared_ptr<EventQueue<std::function<void()>>> cancel_tasks_ =
      std::make_shared<EventQueue<std::function<void()>>>();
  NamedThread cancel_worker_;
};

}  // namespace parlavo::shortcuts
