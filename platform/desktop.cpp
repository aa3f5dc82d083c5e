/*
 * Picks, for each platform interface, the implementation that fits the session. A null `wayland_`
 * means the X server's ways throughout; otherwise the plan inside it, and what the compositor
 * offered, decide each case. open_desktop settles which of the two a Desktop is, and that does not
 * change afterwards. Most objects are made when asked for, and a failure to open one goes back to
 * the caller as an error. The clipboard service has to be opened before clipboard_port, which may
 * build on the X11 clipboard it leaves behind.
 */
#include "platform/desktop.hpp"

#include "platform/atspi/actor.hpp"
#include "platform/atspi/desktop_fields.hpp"
#include "platform/gnome/gnome_window_system.hpp"
#include "platform/portal/portal_colour_scheme.hpp"
#include "platform/portal/portal_shortcuts.hpp"
#include "platform/secret/keyring_store.hpp"
#include "platform/sway/sway_bindings.hpp"
#include "platform/sway/sway_config.hpp"
#include "platform/sway/sway_window_system.hpp"
#include "platform/wayland/kwin/kwin_active_window.hpp"
#include "platform/wayland/kwin/kwin_field_probe.hpp"
#include "platform/wayland/kwin/kwin_scripting.hpp"
#include "platform/wayland/kwin/kwin_window_system.hpp"
#include "platform/wayland/layout_keys.hpp"
#include "platform/wayland/session/kde_session.hpp"
#include "platform/wayland/session/native_windows.hpp"
#include "platform/wayland_desktop.hpp"
#include "platform/x11/input_idle.hpp"
#include "platform/x11/system_tray.hpp"
#include "platform/x11/x11_clipboard.hpp"
#include "platform/x11/x11_clipboard_port.hpp"
#include "platform/x11/x11_held_keys.hpp"
#include "platform/x11/x11_hook.hpp"
#include "platform/x11/x11_shortcuts.hpp"
#include "platform/x11/x11_window_system.hpp"
#include "platform/x11/xtest_keys.hpp"
#include "runtime/log.hpp"

namespace parlavo::platform {

Desktop::Desktop(std::shared_ptr<WaylandDesktop> wayland)
    : wayland_(std::move(wayland)), raiser_(std::make_unique<wayland::OwnWindowRaiser>()) {}

// Defined here because the header only declares OwnWindowRaiser, and the unique_ptr needs the
// complete type to delete it.
Desktop::~Desktop() = default;

Hotkeys Desktop::hotkeys() const { return wayland_ ? wayland_->plan.hotkeys : Hotkeys::X11Hook; }

Result<std::shared_ptr<fw::ClipboardService>> Desktop::open_clipboard_service() {
  // A Wayland session without a compositor clipboard goes on to the X11 one below.
  if (wayland_ && wayland_->clipboard) return std::shared_ptr<fw::ClipboardService>(wayland_->clipboard);
  auto clipboard = x11::X11Clipboard::open();
  if (!clipboard) return std::unexpected(clipboard.error());
  // Kept as well as returned: clipboard_port puts its ports over this same object and fails while
  // it is null.
  x11_clipboard_ = std::move(*clipboard);
  return std::shared_ptr<fw::ClipboardService>(x11_clipboard_);
}

Result<std::shared_ptr<fw::GlobalShortcuts>> Desktop::open_global_shortcuts(fw::MainThread& main) {
  if (wayland_) {
    // A null pointer inside a successful Result: the caller has to test for the error and then for
    // null.
    if (wayland_->plan.hotkeys != Hotkeys::Portal) return nullptr;
    auto shortcuts = portal::PortalGlobalShortcuts::open();
    if (!shortcuts) return std::unexpected(shortcuts.error());
    return std::shared_ptr<fw::GlobalShortcuts>(std::move(*shortcuts));
  }
  auto shortcuts = x11::X11GlobalShortcuts::open(main);
  if (!shortcuts) return std::unexpected(shortcuts.error());
  return std::shared_ptr<fw::GlobalShortcuts>(std::move(*shortcuts));
}

Result<std::shared_ptr<ClipboardPort>> Desktop::clipboard_port() {
  if (wayland_ && wayland_->clipboard) return wayland_->clipboard_port();
  if (!x11_clipboard_) return fail("the desktop has no X11 clipboard");
  // The quiet time is passed only when the plan names XWayland's selections. On a plain X session,
  // or after a Wayland desktop failed to open, the port gets nullopt.
  const bool xwayland = wayland_ && wayland_->plan.clipboard == Clipboard::XWaylandSelections;
  return std::make_shared<x11::X11ClipboardPort>(
      x11_clipboard_, xwayland ? std::optional(x11::kXWaylandRequestQuiet) : std::nullopt);
}

Result<FrontWindows> Desktop::front_windows() {
  if (wayland_) {
    if (wayland_->plan.focus == FocusQuery::SwayIpc) {
      auto sway = sway::SwayWindows::start();
      if (!sway) return std::unexpected(sway.error());
      return FrontWindows{std::make_shared<sway::SwayWindowSystem>(std::move(*sway), wayland_->escape()),
                          accessible_fields()};
    }
    if (wayland_->plan.focus == FocusQuery::AtspiApplication) {
      return FrontWindows{std::make_shared<gnome::AtspiWindowSystem>(atspi::AtspiActor::process_actor(),
                                                                     wayland_->escape()),
                          accessible_fields()};
    }
    // Sway and the accessibility bus are handled above and KWin below; every other focus query
    // uses the window system that the Wayland back end supplies itself.
    if (wayland_->plan.focus != FocusQuery::KWinScript) {
      return FrontWindows{wayland_->window_system(), accessible_fields()};
    }
    auto kwin = wayland::KwinActiveWindow::start();
    if (!kwin) return std::unexpected(kwin.error());
    // One KWin reader serves both the window system and the field finder, so the field is looked
    // for in the program that the same source reports in front. Two readers could disagree during
    // a change of windows.
    std::shared_ptr<wayland::KwinActiveWindow> shared = std::move(*kwin);
    return FrontWindows{std::make_shared<wayland::KwinWindowSystem>(shared, wayland_->escape()),
                        std::make_shared<wayland::KwinFieldFinder>(atspi::AtspiActor::process_actor(), shared)};
  }
  auto x11 = x11::X11WindowSystem::open();
  if (!x11) return std::unexpected(x11.error());
  return FrontWindows{std::shared_ptr<WindowSystem>(std::move(*x11)), accessible_fields()};
}

std::shared_ptr<AccessibleFields> Desktop::accessible_fields() {
  // Later calls and front_windows get this same object, except on KWin, where front_windows makes
  // a finder of its own.
  if (!fields_) fields_ = std::make_shared<atspi::DesktopFields>(atspi::AtspiActor::process_actor());
  return fields_;
}

Result<std::shared_ptr<HeldKeys>> Desktop::held_keys() {
  if (wayland_) return fail("a Wayland client sees no keyboard but its own");
  auto keys = x11::X11HeldKeys::open();
  if (!keys) return std::unexpected(keys.error());
  return std::shared_ptr<HeldKeys>(std::move(*keys));
}

KeySimulatorFactory Desktop::key_factory(const TypingFallbackMaker& make_fallback) const {
  if (!wayland_) return x11::xtest_key_simulator_factory();
  auto keys = wayland_->keyboard();
  if (!keys) return nullptr;
  // Null also when the session's clipboard runs over X11, so `make_fallback` must cope without
  // one.
  auto clipboard = wayland_->clipboard ? wayland_->clipboard_port() : nullptr;
  // The keyboards handed to the fallback get no fallback themselves, so text that the layout lacks
  // cannot be passed round in a circle. `keys` is copied here and moved only on the next line; the
  // order matters.
  auto fallback = make_fallback(std::move(clipboard), wayland::layout_keys_factory(keys, nullptr));
  return wayland::layout_keys_factory(std::move(keys), std::move(fallback));
}

Result<std::unique_ptr<KeySimulator>> Desktop::open_key_simulator(const KeySimulatorFactory& factory) const {
  // `factory` is used on Wayland only and must not be null there, though key_factory returns null
  // when there is no keyboard: test it first.
  if (wayland_) return factory();
  auto xtest = x11::XTestKeySimulator::open();
  if (!xtest) return std::unexpected(xtest.error());
  return std::unique_ptr<KeySimulator>(std::move(*xtest));
}

InputHookFactory Desktop::hook_factory() const {
  if (wayland_) return nullptr;
  return x11::x11_hook_factory();
}

std::function<std::optional<std::uint64_t>()> Desktop::input_idle_ms() const {
  // Without a Wayland desktop the session is X11's, as for the hotkeys.
  if (wayland_) return wayland_->input_idle_ms();
  // The function owns the X11 reader through a shared pointer, so copies of it use one reader and
  // it may outlive this Desktop.
  return [idle = std::make_shared<x11::X11InputIdle>()] { return idle->idle_ms(); };
}

bool Desktop::xembed_tray_present() { return x11::xembed_tray_manager_present(); }

bool Desktop::native_wayland_windows() { return wayland::native_wayland_windows(); }

bool Desktop::asks_for_keys_each_session() const { return wayland_ && wayland_->plan.keys_ask_each_session; }

void Desktop::start_keys(std::string parent_window, std::function<void(Status)> done) {
  // `done` is not called in this case, so a caller must not wait for it.
  if (!wayland_) return;
  wayland_->start_keys(std::move(parent_window), std::move(done));
}

Result<std::optional<DesktopDictationKey>> Desktop::dictation_key() const {
  if (hotkeys() != Hotkeys::CompositorBindings) return std::nullopt;
  auto read = sway::read_dictation_key();
  // Two tests for two outcomes: the first is a read that failed and is passed on as an error, the
  // second a read that worked but found no key bound.
  if (!read) return std::unexpected(read.error());
  if (!*read) return std::nullopt;
  return DesktopDictationKey{(*read)->keys, (*read)->hold};
}

Result<bool> Desktop::dictation_key_held() const {
  if (hotkeys() != Hotkeys::CompositorBindings) return false;
  return sway::dictation_key_held();
}

Status Desktop::raise_own_window(std::string_view caption) {
  // Asks the session and not `wayland_`, so a KDE Wayland session whose desktop could not be
  // opened still uses the raiser. Elsewhere the result is success although no window was raised.
  if (!wayland::in_kde_wayland_session()) return {};
  return raiser_->raise(caption);
}

std::unique_ptr<CredentialStore> Desktop::open_credential_store(CredentialEntry entry) {
  return secret::open_keyring_store(std::move(entry));
}

std::unique_ptr<ColourScheme> Desktop::open_colour_scheme() { return portal::open_portal_colour_scheme(); }

// Never returns null. After a failed open the Desktop is the same as on an X session, whatever the
// plan named: a plan with Hotkeys::Portal, for example, then gives Hotkeys::X11Hook from
// hotkeys().
std::shared_ptr<Desktop> open_desktop(const Plan& plan, std::filesystem::path data_folder) {
  if (plan.session != SessionType::Wayland) return std::make_shared<Desktop>();
  auto wayland = WaylandDesktop::open(plan, std::move(data_folder));
  if (!wayland) {
    log::get("parlavo_app_lib")->error("the Wayland desktop could not be opened: {}", wayland.error().message);
    return std::make_shared<Desktop>();
  }
  return std::make_shared<Desktop>(std::move(*wayland));
}

}  // namespace parlavo::platform
