#pragma once
// The desktop this run is on, opened once at start-up from the session plan:
// the X server, or a Wayland compositor with the mechanisms the plan picked
// (and the X server's ways through XWayland where a Wayland desktop could
// not be opened). Each part of the program takes the interfaces it uses
// from here and never asks which desktop runs.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/core/main_thread.hpp"
#include "framework/services/interfaces.hpp"
#include "platform/api/accessible_fields.hpp"
#include "platform/api/clipboard.hpp"
#include "platform/api/colour_scheme.hpp"
#include "platform/api/credential_store.hpp"
#include "platform/api/input_hook.hpp"
#include "platform/api/keys.hpp"
#include "platform/api/windows.hpp"
#include "platform/session.hpp"
#include "runtime/error.hpp"

namespace parlavo::platform {

struct WaylandDesktop;
namespace wayland {
class OwnWindowRaiser;
}
namespace x11 {
class X11Clipboard;
}

// Makes the fallback from the compositor's clipboard (null where it has
// none for us) and keyboards that type only what the layout has.
using TypingFallbackMaker =
    std::function<TypingFallback(std::shared_ptr<ClipboardPort> clipboard, KeySimulatorFactory layout_keys)>;

// The window in front and its program: on KDE Plasma's Wayland session
// from KWin, which reports it through a script of ours (X11's window
// properties show only XWayland's windows there); on sway from its IPC; on
// GNOME from the accessibility bus; from the X server elsewhere. Esc goes
// through the session's key path. With it, the finder of the focused field
// of the program in front: on KWin in the program KWin reports, elsewhere
// in the window the accessibility bus says is active.
struct FrontWindows {
  std::shared_ptr<WindowSystem> windows;
  std::shared_ptr<FieldFinder> fields;
};

// The key the desktop's own configuration binds to the dictation (in the
// notation of Parlavo's bindings, "ctrl+space"), and whether it is held to
// dictate (true) or tapped to start and stop.
struct DesktopDictationKey {
  std::string keys;
  bool hold = false;
  bool operator==(const DesktopDictationKey&) const = default;
};

class Desktop {
 public:
  explicit Desktop(std::shared_ptr<WaylandDesktop> wayland = nullptr);
  ~Desktop();
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  // How the hotkeys reach the program here.
  Hotkeys hotkeys() const;
  // Whether this program sees the keyboard of other programs (the X
  // server's; a Wayland client sees only its own).
  bool sees_other_programs_keys() const { return !wayland_; }

  // The framework's clipboard service. Called once, at start-up.
  Result<std::shared_ptr<fw::ClipboardService>> open_clipboard_service();
  // The desktop's global shortcuts; null where this desktop offers
  // programs none. Called once, at start-up.
  Result<std::shared_ptr<fw::GlobalShortcuts>> open_global_shortcuts(fw::MainThread& main);
  // The clipboard as delivery uses it, over the clipboard service.
  Result<std::shared_ptr<ClipboardPort>> clipboard_port();
  Result<FrontWindows> front_windows();
  // The focused field on the accessibility bus: its search, reads and
  // writes, and what the focused element of a program says it is. One for
  // the run.
  std::shared_ptr<AccessibleFields> accessible_fields();
  // The keys held down now; only where this program sees them.
  Result<std::shared_ptr<HeldKeys>> held_keys();
  // New simulated keyboards; null where the desktop offers none. On Wayland
  // the text the layout cannot type goes to the fallback `make_fallback`
  // makes.
  KeySimulatorFactory key_factory(const TypingFallbackMaker& make_fallback) const;
  // The first simulated keyboard, opened as the desktop does it.
  Result<std::unique_ptr<KeySimulator>> open_key_simulator(const KeySimulatorFactory& factory) const;
  // The keyboard hook; null where programs get no raw input (Wayland).
  InputHookFactory hook_factory() const;
  // Milliseconds since the user's last input; empty when the plan found no
  // way to tell.
  std::function<std::optional<std::uint64_t>()> input_idle_ms() const;
  // Whether the desktop shows an XEmbed tray.
  static bool xembed_tray_present();
  // Whether this program's windows are native Wayland ones here (the
  // overlays as layer surfaces), for the toolkit's start.
  static bool native_wayland_windows();
  // Whether each new key session asks the user (a dialog that takes the
  // focus): it is then opened once at start-up, by start_keys.
  bool asks_for_keys_each_session() const;
  // Opens the key session now, on a thread of its own (see
  // WaylandDesktop::start_keys); `done` gets the outcome there. Nothing
  // where no portal keyboard was picked.
  void start_keys(std::string parent_window, std::function<void(Status)> done);

  // The dictation key where the desktop's own configuration binds it
  // (sway, whose bindings programs cannot take: that key, not the
  // settings' binding, starts a dictation there); none where the desktop
  // binds none, or where the hotkeys are not the desktop's own bindings.
  Result<std::optional<DesktopDictationKey>> dictation_key() const;
  // Whether the desktop's dictation key is held down now (sway's binding
  // mode); false where the hotkeys are not the desktop's own bindings.
  Result<bool> dictation_key_held() const;
  // Brings this program's window titled `caption` (else its first) to the
  // front where the desktop lets a window there only through its own
  // scripts (KWin on Wayland, which wants a token of the user's input that
  // a second start or a tray host's call lacks); nothing elsewhere.
  Status raise_own_window(std::string_view caption);
  // The user's credentials as the desktop keeps them (the Secret Service).
  static std::unique_ptr<CredentialStore> open_credential_store(CredentialEntry entry);
  // The desktop's light or dark preference (the desktop portal's).
  static std::unique_ptr<ColourScheme> open_colour_scheme();

  // The Wayland back end; null on X11.
  const std::shared_ptr<WaylandDesktop>& wayland() const { return wayland_; }

 private:
  std::shared_ptr<WaylandDesktop> wayland_;
  std::shared_ptr<x11::X11Clipboard> x11_clipboard_;
  std::shared_ptr<AccessibleFields> fields_;  // made at the first ask
  std::unique_ptr<wayland::OwnWindowRaiser> raiser_;
};

// Opens the desktop the plan names; a Wayland desktop that fails to open is
// logged and the run goes on with the X server's ways. `data_folder` keeps
// the portal's restore token.
std::shared_ptr<Desktop> open_desktop(const Plan& plan, std::filesystem::path data_folder = {});

}  // namespace parlavo::platform
