/*
 * Keeps the system's hotkey registrations in line with the stored settings, through either the
 * hook backend or the framework's service. Registrations pass through a shared routing step that
 * picks the backend, except at the hook's start, which registers on the new backend directly.
 * Failures seen while registering at start-up or for a recording are kept per binding id for the
 * settings to show. The cancel key's work runs on one worker thread in the order it was posted.
 * Where locks nest, the initialisation lock comes first, then the hook lock, then the refusals
 * lock.
 */
#include "shortcuts/shortcut_registry.hpp"

#include <fmt/format.h>

#include <future>

#include "framework/desktop/shortcut.hpp"
#include "runtime/log.hpp"
#include "shortcuts/framework_backend.hpp"
#include "shortcuts/hotkey.hpp"
#include "shortcuts/log_targets.hpp"

namespace parlavo::shortcuts {

namespace {

const std::shared_ptr<spdlog::logger>& shortcut_log() {
  // The static is set up once, on the first call, even when several threads arrive together; later
  // calls return the same logger.
  static const auto instance = log::get("parlavo_app_lib::shortcut");
  return instance;
}
const std::shared_ptr<spdlog::logger>& commands_logger() {
  static const auto instance = log::get("parlavo_app_lib::commands");
  return instance;
}

// Two ids a and b give ["a", "b"], and an empty list gives []. The ids are not escaped.
std::string list_notation(const std::vector<std::string>& ids) {
  std::string out = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) out += (i ? ", \"" : "\"") + ids[i] + "\"";
  return out + "]";
}

bool is_blank_text(std::string_view s) { return s.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos; }

// The key capture's view of one key event of the hook.
KeyCaptureEvent capture_event(const KeyEvent& event) {
  KeyCaptureEvent out;
  const std::pair<Modifiers, const char*> families[] = {
      {mods::CTRL, "ctrl"}, {mods::ALT, "alt"}, {mods::SHIFT, "shift"}, {mods::SUPER, "super"}, {mods::FN, "fn"}};
  for (const auto& [bits, name] : families) {
    // A family is named only when every bit of its mask is set in the event, not when just some
    // are.
    if ((event.modifiers & bits) == bits) out.modifiers.emplace_back(name);
  }
  // An event of modifiers alone has no key, so `key` is left as constructed. Otherwise it is
  // written with no modifiers, while `hotkey_string` below carries both.
  if (event.key) out.key = Hotkey{0, event.key}.to_binding_string();
  out.is_key_down = event.is_key_down;
  out.hotkey_string = Hotkey{event.modifiers, event.key}.to_binding_string();
  return out;
}

// Owns a listener for as long as the capture runs. `next_event` never waits: it gives nothing when
// the queue is empty, and nothing after `stop`, which destroys the listener and its hook with it.
class CaptureListener final : public KeyListener {
 public:
  explicit CaptureListener(std::unique_ptr<KeyboardListener> listener) : listener_(std::move(listener)) {}
  std::optional<KeyCaptureEvent> next_event() override {
    if (!listener_) return std::nullopt;
    auto event = listener_->try_recv();
    if (!event) return std::nullopt;
    return capture_event(*event);
  }
  void stop() override { listener_.reset(); }

 private:
  std::unique_ptr<KeyboardListener> listener_;
};

}  // namespace

ShortcutRegistry::ShortcutRegistry(RegistryDeps deps) : deps_(std::move(deps)) {
  // The worker holds its own reference to the queue, while the tasks themselves use the registry,
  // which is why the destructor joins the thread first. The hour only bounds one wait: a timeout
  // leaves `task` empty and the loop goes round again.
  cancel_worker_ = NamedThread("cancel-key-worker", [tasks = cancel_tasks_] {
    std::function<void()> task;
    while (tasks->pop_for(std::chrono::hours(1), task) != EventQueue<std::function<void()>>::Wait::Closed) {
      if (task) task();
      // Frees what the task captured now, rather than when the next one arrives, and keeps a
      // timeout from running the old task again.
      task = nullptr;
    }
  });
}

ShortcutRegistry::~ShortcutRegistry() {
  // The worker must have ended before the hook state goes, since a cancel task may still be
  // registering or taking off keys.
  cancel_tasks_->close();
  if (cancel_worker_.joinable()) cancel_worker_.join();
  std::lock_guard lock(hook_mutex_);
  hook_state_.reset();
  hook_.reset();
}

// Hands out a shared pointer, so the caller can use the backend after the lock is released, and it
// stays alive meanwhile. Null until the hook backend has started.
std::shared_ptr<HookBackend> ShortcutRegistry::hook() const {
  std::lock_guard lock(hook_mutex_);
  return hook_;
}

std::shared_ptr<ZindleKeysState> ShortcutRegistry::hook_state() {
  std::lock_guard lock(hook_mutex_);
  return hook_state_;
}

Status ShortcutRegistry::init_shortcuts() {
  // The main thread and the account gate's thread may both get here: one
  // initialisation runs, the other then finds it done.
  std::lock_guard lock(init_mutex_);
  if (initialised_.load()) {
    commands_logger()->debug("Shortcuts already initialized");
    return {};
  }
  // Returns success without setting `initialised_`, so a later call, once the account is there,
  // does the whole work.
  if (deps_.account_allows && !deps_.account_allows()) {
    commands_logger()->info("Shortcuts not registered: this device has no Parlavo account");
    return {};
  }
  const auto settings = deps_.store->log_loaded_settings();
  if (keys_are_the_desktops()) {
    // Nothing to register and nothing to fall back from: the stored choice
    // of backend stays for the next X11 or Plasma session.
    initialised_.store(true);
    commands_logger()->info(
        "Shortcuts initialized successfully: on this desktop the hotkeys are the desktop's own key bindings, "
        "which call this program's command line");
    return {};
  }
  std::vector<std::string> reset;
  if (settings.keyboard_implementation == Backend::ZindleKeys) {
    // If the hook cannot start, the framework's service takes over in this same call. Its choice
    // is stored first, because later registrations read the backend from the settings. A failed
    // write is ignored and the keys are registered all the same.
    if (auto started = start_hook_backend(); !started) {
      shortcut_log()->error("Failed to initialize zindle-keys shortcuts: {}", started.error().message);
      shortcut_log()->warn("Falling back to the framework's global shortcuts and saving that choice to the settings");
      (void)deps_.store->update_settings(
          [](settings::AppSettings& s) { s.keyboard_implementation = Backend::Framework; });
      reset = register_all_shortcuts(Backend::Framework);
    }
  } else {
    reset = register_all_shortcuts(Backend::Framework);
  }
  if (!reset.empty()) {
    shortcut_log()->warn("Bindings the framework's global shortcuts cannot hold were reset to their defaults: {}",
                         list_notation(reset));
  }
  // Set even when single bindings were refused: those are kept as refusals, and another call would
  // not try them again.
  initialised_.store(true);
  commands_logger()->info("Shortcuts initialized successfully");
  return {};
}

// Starts the hook and registers the stored bindings on it. A start failure is returned to the
// caller, but a single refused binding is only logged and noted, so one bad key does not cost the
// user the others.
Status ShortcutRegistry::start_hook_backend() {
  // A second start finds the running backend and keeps it: two hooks would
  // fire every key twice.
  std::lock_guard lock(hook_mutex_);
  if (hook_) return {};
  if (!deps_.hook_factory) return fail("Failed to create HotkeyManager: no keyboard hook on this system");
  auto backend = HookBackend::start(deps_.hook_factory, deps_.handler, deps_.hook_options);
  if (!backend) return std::unexpected(backend.error());
  std::shared_ptr<HookBackend> started = std::move(*backend);
  const auto settings = deps_.store->log_loaded_settings();
  // The walk goes over the defaults, so an id present only in the settings is not registered here.
  // For an id in both, the stored binding wins; a missing one takes its default without being
  // written to the settings.
  for (const auto& [id, fallback] : settings::default_bindings()) {
    // The cancel key would otherwise be taken from other applications all the time; it is
    // registered for a recording only.
    if (id == kCancelId) continue;
    if (!settings.post_process_enabled && is_cleanup_only(id)) continue;
    const auto it = settings.bindings.find(id);
    const auto& binding = it != settings.bindings.end() ? it->second : fallback;
    if (auto done = started->register_binding(binding); !done) {
      key_hook_log()->error("Failed to register zindle-keys shortcut {} during init: {}", id, done.error().message);
      note_refusal(id, done.error().message);
    } else {
      forget_refusal(id);
    }
  }
  // Published only now, with the lock held since the top, so no other thread gets a backend whose
  // bindings are still being registered.
  hook_ = std::move(started);
  hook_state_ = std::make_shared<ZindleKeysState>();
  key_hook_log()->info("zindle-keys shortcuts initialized");
  return {};
}

bool ShortcutRegistry::keys_are_the_desktops() const {
  return deps_.mechanism == HotkeyMechanism::CompositorBindings ||
         deps_.mechanism == HotkeyMechanism::DesktopCustomShortcut;
}

// Sends one registration to the backend named by the caller, not the one in the settings, so that
// a switch can address either. `transient` reaches only the framework's service; the hook backend
// takes no such flag.
Status ShortcutRegistry::register_with(Backend backend, const settings::ShortcutBinding& binding, bool transient) {
  // The binding is stored all the same: the settings show the lines the
  // desktop's configuration needs for it.
  if (keys_are_the_desktops()) return {};
  if (backend == Backend::ZindleKeys) {
    auto backend_ptr = hook();
    if (!backend_ptr) return fail("ZindleKeysState not initialized");
    return backend_ptr->register_binding(binding);
  }
  if (!deps_.framework) return fail("the framework's global shortcuts are not available");
  return register_global_shortcut(*deps_.framework, binding, deps_.handler, transient);
}

// The hook backend finds a registration by its id, while the framework's service is given the
// whole binding. To take off an old key string there, the caller must still have the old binding.
Status ShortcutRegistry::unregister_with(Backend backend, const settings::ShortcutBinding& binding) {
  if (keys_are_the_desktops()) return {};
  if (backend == Backend::ZindleKeys) {
    auto backend_ptr = hook();
    if (!backend_ptr) return fail("ZindleKeysState not initialized");
    return backend_ptr->unregister_binding(binding.id);
  }
  if (!deps_.framework) return fail("the framework's global shortcuts are not available");
  return unregister_global_shortcut(*deps_.framework, binding);
}

Status ShortcutRegistry::register_binding(const settings::ShortcutBinding& binding) {
  auto done = register_with(deps_.store->get_settings().keyboard_implementation, binding);
  // Clears an earlier refusal on success. A failure is only returned here, and whatever was noted
  // before stays.
  if (done) forget_refusal(binding.id);
  return done;
}

void ShortcutRegistry::note_refusal(const std::string& id, const std::string& reason) {
  std::lock_guard lock(refusals_mutex_);
  refusals_[id] = reason;
}

void ShortcutRegistry::forget_refusal(const std::string& id) {
  std::lock_guard lock(refusals_mutex_);
  refusals_.erase(id);
}

// Gathers the status afresh at each call from the settings, the framework, the desktop's
// configuration and the noted refusals. Nothing in it is cached, and a desktop key that cannot be
// read leaves the rest intact.
ShortcutStatus ShortcutRegistry::shortcut_status() {
  ShortcutStatus status;
  status.mechanism = deps_.mechanism;
  const auto settings = deps_.store->get_settings();
  if (settings.keyboard_implementation == Backend::Framework && deps_.framework) {
    for (const auto& [id, binding] : settings.bindings) {
      if (auto bound = deps_.framework->bound_trigger(binding.current_binding)) {
        // Indexing creates the entry, so a binding without a reported trigger or a refusal does
        // not appear in `bindings` at all.
        status.bindings[id].bound_trigger = std::move(bound);
      }
    }
  }
  if (deps_.read_desktop_binding) {
    if (auto read = deps_.read_desktop_binding()) {
      status.desktop_binding = std::move(*read);
    } else {
      shortcut_log()->debug("The desktop's dictation key could not be read: {}", read.error().message);
    }
  }
  // Taken only after the calls to the framework and the desktop, so a slow reply does not hold up
  // a thread that notes a refusal.
  std::lock_guard lock(refusals_mutex_);
  for (const auto& [id, reason] : refusals_) status.bindings[id].error = reason;
  return status;
}

Status ShortcutRegistry::unregister_binding(const settings::ShortcutBinding& binding) {
  return unregister_with(deps_.store->get_settings().keyboard_implementation, binding);
}

// Registers the bindings on the given backend after repairing those it cannot hold. The returned
// ids are those reset to their defaults, not those whose registration failed; the latter are
// logged and noted as refusals.
std::vector<std::string> ShortcutRegistry::register_all_shortcuts(Backend backend) {
  std::vector<std::string> reset;
  std::vector<settings::ShortcutBinding> to_register;
  const auto defaults = settings::default_bindings();
  // Read, repair and write under the settings lock; register after it, so
  // a slow backend never holds up other writers of the settings.
  (void)deps_.store->update_settings([&](settings::AppSettings& s) {
    for (const auto& [id, fallback] : defaults) {
      if (id == kCancelId) continue;
      if (!s.post_process_enabled && is_cleanup_only(id)) continue;
      const auto it = s.bindings.find(id);
      // Works on a copy: a binding taken from the defaults is registered but not stored, unless
      // the repair below writes it.
      auto binding = it != s.bindings.end() ? it->second : fallback;
      if (auto valid = validate_shortcut(binding.current_binding, backend); !valid) {
        shortcut_log()->info("Shortcut '{}' ({}) is invalid for {}: {}. Resetting to default.", id,
                             binding.current_binding, backend_display_name(backend), valid.error().message);
        // The default goes through the backend's own conversion, since the two backends may need
        // different key strings for one binding.
        binding.current_binding = shortcuts::binding_for_implementation(id, fallback.default_binding, backend);
        s.bindings[id] = binding;
        reset.push_back(id);
      }
      to_register.push_back(std::move(binding));
    }
  });
  for (const auto& binding : to_register) {
    // A refusal does not end the loop, so the remaining bindings still get their turn.
    if (auto done = register_with(backend, binding); !done) {
      shortcut_log()->error("Failed to register shortcut '{}' for {}: {}", binding.id, backend_display_name(backend),
                            done.error().message);
      note_refusal(binding.id, done.error().message);
    } else {
      forget_refusal(binding.id);
    }
  }
  return reset;
}

// Takes the stored bindings off the given backend, going on after a failure. The cancel key is
// left out because its registrations belong to the cancel worker, which removes them when the
// recording ends.
void ShortcutRegistry::unregister_all_shortcuts(Backend backend) {
  for (const auto& [id, binding] : deps_.store->get_settings().bindings) {
    if (id == kCancelId) continue;
    if (auto done = unregister_with(backend, binding); !done) {
      shortcut_log()->warn("Failed to unregister shortcut '{}' during switch: {}", id, done.error().message);
    }
  }
}

// Registers or takes off the clean-up bindings among those given, on the backend the settings name
// now. Other ids are passed over, and a failure is only logged, so the caller does not learn of
// it.
void ShortcutRegistry::sync_cleanup_only_shortcuts(const settings::BindingMap& bindings, bool enabled) {
  for (const auto& [id, binding] : bindings) {
    if (!is_cleanup_only(id)) continue;
    auto done = enabled ? register_binding(binding) : unregister_binding(binding);
    if (!done) shortcut_log()->warn("Failed to sync cleanup-only shortcut '{}': {}", id, done.error().message);
  }
}

std::string ShortcutRegistry::binding_for_implementation(std::string_view id, std::string_view key, Backend backend) {
  return shortcuts::binding_for_implementation(id, key, backend);
}

// Changes one binding's key string: check it, register it if asked, then store it. Blank or
// invalid keys and a failed write come back as errors; an unknown id or a refused registration
// comes back as a response with false and a text. With `register_keys` false the key is checked
// and stored but nothing is registered.
Result<BindingResponse> ShortcutRegistry::set_binding(std::string_view id, std::string_view key,
                                                                bool register_keys) {
  if (is_blank_text(key)) return fail("Binding cannot be empty");
  const auto settings = deps_.store->get_settings();
  settings::ShortcutBinding previous;
  if (const auto it = settings.bindings.find(std::string(id)); it != settings.bindings.end()) {
    previous = it->second;
  } else {
    const auto defaults = settings::default_bindings();
    const auto def = defaults.find(std::string(id));
    if (def == defaults.end()) {
      auto text = fmt::format("Binding with id '{}' not found in defaults", id);
      shortcut_log()->warn("change_binding error: {}", text);
      return BindingResponse{false, std::nullopt, std::move(text)};
    }
    shortcut_log()->warn("Binding '{}' not found in settings, creating from defaults", id);
    previous = def->second;
  }
  // Copied from the previous binding so that only the key string changes and its other fields are
  // kept.
  auto updated = previous;
  updated.current_binding = std::string(key);
  // Called last on each successful path, so a key that fails the check or is refused leaves the
  // settings as they were.
  const auto store_binding = [&]() -> Result<BindingResponse> {
    auto written = deps_.store->update_settings([&](settings::AppSettings& s) { s.bindings[updated.id] = updated; });
    if (!written) return std::unexpected(written.error());
    return BindingResponse{true, updated, std::nullopt};
  };
  // The cancel binding is registered only while a recording runs.
  if (id == kCancelId && settings.bindings.contains(std::string(kCancelId))) return store_binding();

  const auto backend = settings.keyboard_implementation;
  if (auto valid = validate_shortcut(key, backend); !valid) {
    shortcut_log()->warn("change_binding validation error: {}", valid.error().message);
    return std::unexpected(valid.error());
  }
  if (register_keys) {
    // The new key is registered before the old one is taken off: if it is refused, the function
    // returns with the old registration untouched.
    if (auto done = register_with(backend, updated); !done) {
      auto text = fmt::format("Failed to register shortcut: {}", done.error().message);
      shortcut_log()->error("change_binding error: {}", text);
      return BindingResponse{false, std::nullopt, std::move(text)};
    }
    forget_refusal(updated.id);
    // The hook backend replaces a registration of the same id by itself.
    // Under the framework's service the previous key string is taken off,
    // unless it is the shortcut just registered (a suspended binding set to
    // the same key again): that would take the new registration off.
    const auto before = fw::parse_shortcut(previous.current_binding);
    const auto after = fw::parse_shortcut(updated.current_binding);
    // Compares parsed shortcuts rather than text, so two spellings that parse alike count as one.
    // If either string does not parse, they count as different and the previous one is taken off.
    const bool same = before && after && *before == *after;
    if (backend == Backend::Framework && !same) {
      if (auto off = unregister_with(backend, previous); !off) {
        // The new key already works by now, so a leftover old one is only logged and the change
        // still gets stored.
        shortcut_log()->warn("Failed to unregister the previous binding '{}': {}", id, off.error().message);
      }
    }
  }
  return store_binding();
}

// Opens a second hook, separate from the hook backend's, which lives as long as the returned
// listener or until its `stop`. It works whichever backend is in use, provided there is a hook
// factory.
Result<std::unique_ptr<KeyListener>> ShortcutRegistry::create_key_listener() {
  if (!deps_.hook_factory) return fail("no keyboard hook on this system");
  // No blocking set: the capture swallows nothing.
  auto listener = KeyboardListener::create(nullptr, deps_.hook_factory);
  if (!listener) return std::unexpected(listener.error());
  return std::make_unique<CaptureListener>(std::move(*listener));
}

void ShortcutRegistry::post_cancel_task(std::function<void()> task) { cancel_tasks_->push(std::move(task)); }

// Only queues the work and returns; the settings are read when the task runs. The id is moved into
// the task, so the caller's string need not outlive the call.
void ShortcutRegistry::register_cancel_shortcut(std::string trigger_id) {
  post_cancel_task([this, trigger_id = std::move(trigger_id)] { register_cancel_now(trigger_id); });
}

void ShortcutRegistry::unregister_cancel_shortcut() {
  post_cancel_task([this] { unregister_cancel_now(); });
}

// Posts a marker task and waits for it: with one worker, everything queued earlier has run by
// then. It must not be called from a cancel task, which would wait for itself.
void ShortcutRegistry::wait_for_cancel_tasks() {
  std::promise<void> done;
  auto reached = done.get_future();
  post_cancel_task([&done] { done.set_value(); });
  reached.wait();
}

// Runs on the cancel worker, so `cancel_registered_` needs no lock. It registers the cancel key
// and, on the hook backend, a second binding for when the trigger's modifiers are still held.
void ShortcutRegistry::register_cancel_now(const std::string& trigger_id) {
  const auto settings = deps_.store->get_settings();
  const auto cancel = settings.bindings.find(std::string(kCancelId));
  if (cancel == settings.bindings.end()) return;
  const auto backend = settings.keyboard_implementation;
  // With no hook running there is nothing to register on; the function returns without noting a
  // refusal.
  if (backend == Backend::ZindleKeys && !hook()) return;
  if (auto done = register_with(backend, cancel->second, /*transient=*/true); done) {
    // Records the backend and binding as they are now, since either may change in the settings
    // before the recording ends.
    cancel_registered_.push_back({backend, cancel->second});
    forget_refusal(std::string(kCancelId));
  } else {
    shortcut_log()->error("Failed to register cancel shortcut: {}", done.error().message);
    note_refusal(std::string(kCancelId), done.error().message);
  }
  if (backend != Backend::ZindleKeys) return;
  // Push-to-talk users still hold the trigger's modifiers; the hook matches
  // modifiers exactly, so the cancel key needs a binding with them.
  const auto trigger = settings.bindings.find(trigger_id);
  if (trigger == settings.bindings.end()) return;
  const auto trigger_key = parse_hotkey(trigger->second.current_binding);
  const auto cancel_key = parse_hotkey(cancel->second.current_binding);
  if (!trigger_key || !cancel_key) return;
  // The second binding is needed only when the cancel key is plain and the trigger has modifiers.
  // With Ctrl and Space as the trigger and Escape as the cancel key, it becomes Ctrl with Escape.
  // A cancel key with modifiers of its own, or a trigger without any, gets none.
  if (cancel_key->modifiers != 0 || !cancel_key->key || trigger_key->modifiers == 0) return;
  auto held = cancel->second;
  // Needs an id of its own, because the hook backend replaces a registration of the same id and
  // the plain cancel key would be lost.
  held.id = std::string(kCancelHeldId);
  held.current_binding = Hotkey{trigger_key->modifiers, cancel_key->key}.to_binding_string();
  if (auto done = register_with(backend, held); done) {
    cancel_registered_.push_back({backend, held});
  } else {
    // Only logged, not noted as a refusal: the held id is internal, and it says nothing about
    // whether the plain cancel key was registered.
    shortcut_log()->warn("Failed to register held cancel shortcut: {}", done.error().message);
  }
}

// Takes off what the recording's start registered, whatever the settings
// say now: a cancel binding changed or removed meanwhile must not stay
// registered (and swallowed) for good.
void ShortcutRegistry::unregister_cancel_now() {
  // Each entry goes to the backend that it was registered with. Failures are ignored and the list
  // is emptied regardless, so the next recording starts with none; with nothing registered this
  // does nothing.
  for (const auto& entry : cancel_registered_) (void)unregister_with(entry.backend, entry.binding);
  cancel_registered_.clear();
}

}  // namespace parlavo::shortcuts
