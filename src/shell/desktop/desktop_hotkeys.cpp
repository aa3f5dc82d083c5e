/*
 * Sets up global hotkeys for the kind of desktop in use and opens the simulated keyboard on
 * request. start_hotkeys picks the mechanism, builds the registry and places it in the parts and
 * the application state, together with a gate and the start-up routines. Those routines run later,
 * when asked: one opens the key simulator and shares it with the paste entry, the other registers
 * the shortcuts. Because the simulator arrives late, its users look it up in the state or get it
 * through the paste context.
 */
#include "shell/desktop/desktop_hotkeys.hpp"

#include "delivery/input_lock.hpp"
#include "delivery/paste.hpp"
#include "delivery/typing_fallback.hpp"
#include "framework/core/app.hpp"
#include "framework/services/interfaces.hpp"
#include "managers/account/account_state.hpp"
#include "platform/desktop.hpp"
#include "runtime/log.hpp"
#include "shortcuts/shortcut_registry.hpp"

namespace parlavo::shell {
namespace {

std::shared_ptr<spdlog::logger> commands_log() { return log::get("parlavo_app_lib::commands"); }

// None leaves the switch and meets the final return, so a value outside the listed cases also ends
// as "no mechanism" and the function returns on every path.
shortcuts::HotkeyMechanism hotkey_mechanism(const platform::Desktop& desktop) {
  switch (desktop.hotkeys()) {
    case platform::Hotkeys::X11Hook:
      return shortcuts::HotkeyMechanism::KeyboardHook;
    case platform::Hotkeys::Portal:
      return shortcuts::HotkeyMechanism::DesktopPortal;
    case platform::Hotkeys::CompositorBindings:
      return shortcuts::HotkeyMechanism::CompositorBindings;
    case platform::Hotkeys::DesktopCustomShortcut:
      return shortcuts::HotkeyMechanism::DesktopCustomShortcut;
    case platform::Hotkeys::None:
      break;
  }
  return shortcuts::HotkeyMechanism::None;
}

// The key the desktop's own configuration binds to the dictation: there that
// key, not the settings' binding, starts one.
Result<shortcuts::DesktopBinding> desktop_dictation_binding(const platform::Desktop& desktop) {
  // Three outcomes: a failed read passes its error on, a successful read without a key gives an
  // empty binding, and a key gives its keys and hold flag. The second is not an error, so test the
  // result and the binding separately.
  auto read = desktop.dictation_key();
  if (!read) return std::unexpected(read.error());
  if (!*read) return shortcuts::DesktopBinding{};
  return shortcuts::DesktopBinding{(*read)->keys, (*read)->hold};
}

}  // namespace

void start_hotkeys(DesktopParts& parts, HotkeyHandler handler) {
  auto& state = parts.app->state();
  shortcuts::RegistryDeps deps;
  deps.store = parts.settings;
  deps.framework = state.try_get<fw::GlobalShortcuts>();
  // No keyboard hook on Wayland: the registry then runs the bindings on
  // the framework's shortcut service, the desktop portal's.
  deps.hook_factory = parts.platform_desktop->hook_factory();
  // Only a warning: the registry is still created below, so code that looks it up finds it on this
  // desktop too.
  if (parts.platform_desktop->hotkeys() == platform::Hotkeys::DesktopCustomShortcut) {
    commands_log()->warn(
        "This desktop lets no program take keys: Parlavo's shortcuts do not work here. Bind `parlavo "
        "--toggle-transcription` as a custom shortcut in the desktop's keyboard settings (a tap starts a dictation, "
        "the next tap stops it; there is no cancel key)");
  }
  deps.handler = std::move(handler);
  deps.mechanism = hotkey_mechanism(*parts.platform_desktop);
  if (deps.mechanism == shortcuts::HotkeyMechanism::CompositorBindings) {
    // Set for compositor bindings alone; it reads the desktop's configuration anew on each call.
    deps.read_desktop_binding = [desktop = parts.platform_desktop] { return desktop_dictation_binding(*desktop); };
  }
  // Evaluated on each call, so signing in or out takes effect without a new registry. With no
  // account object, hotkeys are allowed.
  deps.account_allows = [account = parts.account] { return !account || !account->sign_in_required(); };
  auto registry = std::make_shared<shortcuts::ShortcutRegistry>(std::move(deps));
  parts.shortcuts = registry;
  state.manage(std::static_pointer_cast<shortcuts::ShortcutManager>(registry));
  state.manage(std::static_pointer_cast<shortcuts::HotkeyGate>(
      std::make_shared<DesktopHotkeyGate>(parts.account, registry)));
  // The paste entry does not exist yet if dictation starts after the hotkeys, so the routines take
  // parts.paste as it is and call get() on it only when the simulator is ready.
  state.manage(std::static_pointer_cast<commands::DesktopStartup>(std::make_shared<DesktopStartupRoutines>(
      StartupRoutineParts{parts.app, parts.platform_desktop, parts.paste, registry})));
}

// All conditions must hold: a registry exists, its shortcuts are initialised, and no sign-in is
// outstanding. A missing account counts as signed in, a missing registry as not allowed.
bool DesktopHotkeyGate::hotkeys_allowed() const {
  const bool allowed = !account_ || !account_->sign_in_required();
  return registry_ && registry_->shortcuts_initialised() && allowed;
}

// Can be called repeatedly: once an InputState is managed, later calls return early. A failed
// attempt stores nothing, so a later call tries again from the start.
void DesktopStartupRoutines::initialize_input_simulator() {
  auto& state = parts_.app->state();
  if (state.try_get<delivery::InputState>()) {
    commands_log()->debug("The input simulator is already initialised");
    return;
  }
  // The restores of the typing method's pastes: a newer one takes the slot
  // over.
  auto slot = std::make_shared<delivery::PasteRestoreSlot>();
  delivery::KeySimulatorFactory factory = parts_.platform_desktop->key_factory(
      [slot](std::shared_ptr<delivery::ClipboardPort> clipboard, delivery::KeySimulatorFactory layout_keys) {
        return delivery::clipboard_typing_fallback(std::move(clipboard), std::move(layout_keys), slot);
      });
  if (!factory) {
    commands_log()->error("The input simulator could not be initialised: the desktop offers no simulated keyboard");
    return;
  }
  // Opened before the factory is moved into the InputState below; the other order would pass an
  // emptied factory.
  auto simulator = parts_.platform_desktop->open_key_simulator(factory);
  if (!simulator) {
    commands_log()->error("The input simulator could not be initialised: {}", simulator.error().message);
    return;
  }
  auto input = std::make_shared<delivery::InputState>(std::move(*simulator), std::move(factory),
                                                      std::make_shared<delivery::SystemTimer>());
  // Managing it makes the simulator visible to command mode and undo, which query the state on
  // each use. The pointer is copied here and moved into the paste context next, so both share one
  // InputState.
  state.manage(input);
  // Pastes run on the main thread, as this routine does.
  if (auto paste = parts_.paste.get()) paste->input = std::move(input);
  commands_log()->info("The input simulator was initialised after the permission grant");
}

void DesktopStartupRoutines::initialize_shortcuts() {
  if (parts_.registry) (void)parts_.registry->init_shortcuts();
}

}  // namespace parlavo::shell
