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
#include "shell/desktop_parts.hpp"

namespace parlavo::shell {

// Every hotkey press and release, handed to the dictation pipeline.
using HotkeyHandler = std::function<void(std::string_view binding, std::string_view hotkey, bool pressed)>;

// Creates the registry (nothing is registered yet) and manages it as the
// commands' shortcut manager, with the hotkey gate and the start-up routines.
void start_hotkeys(std::shared_ptr<DesktopParts> parts, HotkeyHandler handler);

class DesktopHotkeyGate final : public shortcuts::HotkeyGate {
 public:
  explicit DesktopHotkeyGate(std::shared_ptr<DesktopParts> parts) : parts_(std::move(parts)) {}
  bool hotkeys_allowed() const override;

 private:
  std::shared_ptr<DesktopParts> parts_;
};

class DesktopStartupRoutines final : public commands::DesktopStartup {
 public:
  explicit DesktopStartupRoutines(std::shared_ptr<DesktopParts> parts) : parts_(std::move(parts)) {}
  void initialize_input_simulator() override;
  void initialize_shortcuts() override;

 private:
  std::shared_ptr<DesktopParts> parts_;
};

}  // namespace parlavo::shell
