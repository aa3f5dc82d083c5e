#pragma once
// Which desktop this run is on, and which mechanism does each job the
// dictation needs of it. The session type comes from the environment at
// start-up; on Wayland a probe of the compositor's globals and of the
// desktop portal's interfaces then picks one mechanism per job. The choice
// and its reason are logged at debug level. The code above this seam sees
// only the interfaces each mechanism fills (platform/api and the
// framework's services), never which one runs.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop_names.hpp"

namespace parlavo::platform {

enum class SessionType { X11, Wayland, None };

struct SessionEnv {
  std::string xdg_session_type;  // XDG_SESSION_TYPE
  std::string wayland_display;   // WAYLAND_DISPLAY
  std::string display;           // DISPLAY
  std::string current_desktop;   // XDG_CURRENT_DESKTOP
  std::string swaysock{};        // SWAYSOCK: sway's IPC socket
};

SessionEnv read_session_env();

SessionType decide_session(const SessionEnv& env);

// What the compositor and the portal offer.
struct Offer {
  std::vector<std::string> globals;                        // Wayland global interface names
  std::map<std::string, std::uint32_t> portal_interfaces;  // org.freedesktop.portal.X -> version
};

// CompositorBindings: the compositor's own key bindings call the command
// line (`parlavo --toggle-transcription` on press and on release).
// DesktopCustomShortcut: a shortcut the user adds in the desktop's keyboard
// settings calls the command line on press only (a tap toggles).
enum class Hotkeys { X11Hook, Portal, CompositorBindings, DesktopCustomShortcut, None };
enum class KeySynthesis { XTest, RemoteDesktopPortal, VirtualKeyboard, None };
// XWaylandSelections: the X11 selections of Parlavo's own XWayland
// connection, which the compositor bridges to its Wayland clients.
enum class Clipboard { X11Selections, DataControl, XWaylandSelections, None };
// AtspiApplication: the accessibility bus's application of the focused
// object (its name and pid) stands for the window in front.
enum class FocusQuery { Ewmh, KWinScript, SwayIpc, AtspiApplication, None };
enum class OverlayPlacement { X11Window, LayerShell, OrdinaryWindow };
// How long the user has not touched keyboard or pointer. ScreenSaver: the X
// server's screen-saver extension; IdleTimeouts: the compositor's
// org_kde_kwin_idle timeouts; MutterIdleMonitor: Mutter's idle monitor on
// the session bus.
enum class InputIdle { ScreenSaver, IdleTimeouts, MutterIdleMonitor, None };

struct Choice {
  std::string job, mechanism, reason;
};

struct Plan {
  SessionType session = SessionType::None;
  Hotkeys hotkeys = Hotkeys::None;
  KeySynthesis keys = KeySynthesis::None;
  Clipboard clipboard = Clipboard::None;
  FocusQuery focus = FocusQuery::None;
  OverlayPlacement overlay = OverlayPlacement::OrdinaryWindow;
  InputIdle input_idle = InputIdle::None;
  // Each new key session asks the user (a dialog that takes the focus): it
  // is opened once at start-up and never again after a hotkey.
  bool keys_ask_each_session = false;
  std::vector<Choice> choices;  // in the order of the jobs above
};

Plan choose(const SessionEnv& env, const Offer& offer);

// Globals that a desktop grants only to programs it trusts (input
// injection, window lists, screen capture): Parlavo binds none of them, so
// that what works under a test compositor that opens them all works on a
// user's desktop too. wlroots compositors offer their virtual keyboard to
// every client, and it is the only way a program there sends keys: on
// those (`wlroots`) it is not counted as restricted.
bool is_restricted_global(std::string_view interface, bool wlroots = false);

// Asks the running desktop: the Wayland globals (when WAYLAND_DISPLAY is
// set) and the portal's interfaces on the session bus.
Offer probe(const SessionEnv& env);

// Writes the plan's choices to the log at debug level.
void log_plan(const Plan& plan);

}  // namespace parlavo::platform
