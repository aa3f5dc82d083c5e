#pragma once
// The dictation hotkeys and the simulated input of a normal start: the
// shortcut registry on the X11 hook and the framework's global shortcuts,
// the account gate's rule for hotkeys, and the start-up routines the main
// window asks for once its page runs.

#include <functional>
#include <memory>
#include <string_view>

#include "commands/app_state.hpp"
#include "shortcuts/bindings_ports.hpp"
#include "shell/desktop/desktop_parts.hpp"

namespace parlavo::shell {

// Creates the registry (nothing is registered yet), fills
// `parts.shortcuts` and manages it as the commands' shortcut manager, with
// the hotkey gate and the start-up routines.
void start_hotkeys(DesktopParts& parts, HotkeyHandler handler);

class DesktopHotkeyGate final : public shortcuts::HotkeyGate {
 public:
  DesktopHotkeyGate(std::shared_ptr<account::AccountState> account,
                    std::shared_ptr<shortcuts::ShortcutRegistry> registry)
      : account_(std::move(account)), registry_(std::move(registry)) {}
  bool hotkeys_allowed() const override;

 private:
  std::shared_ptr<account::AccountState> account_;
  std::shared_ptr<shortcuts::ShortcutRegistry> registry_;
};

// The key simulator goes to the paste entry, which the dictation pipeline
// makes after the hotkeys.
struct StartupRoutineParts {
  fw::App* app = nullptr;
  std::shared_ptr<platform::Desktop> platform_desktop;
  LateSlot<delivery::PasteContext> paste;
  std::shared_ptr<shortcuts::ShortcutRegistry> registry;
};

class DesktopStartupRoutines final : public commands::DesktopStartup {
 public:
  explicit DesktopStartupRoutines(StartupRoutineParts parts) : parts_(std::move(parts)) {}
  void initialize_input_simulator() override;
  void initialize_shortcuts() override;

 private:
  StartupRoutineParts parts_;
};

}  // namespace parlavo::shell
