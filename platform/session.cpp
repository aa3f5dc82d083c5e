/*
 * Settles which display system the process runs under and which mechanism serves each job that
 * depends on the desktop. Data runs one way: read_session_env copies environment variables into a
 * SessionEnv, probe asks the live compositor and portal and fills an Offer, choose turns both into
 * a Plan, and log_plan writes that plan out. choose takes what it knows from its two arguments.
 * Failing to reach the compositor or the bus is no error here; it only leaves an Offer with fewer
 * entries.
 */
#include "platform/session.hpp"

#include <algorithm>
#include <cstdlib>
#include <optional>

#include <fmt/format.h>

#include "platform/portal/portal_request.hpp"
#include "platform/wayland/wayland_display.hpp"
#include "runtime/log.hpp"

namespace parlavo::platform {
namespace {

// An unset variable and one set to nothing both come back as the empty string, so callers need
// just an empty() test. The null check must stay: building a std::string from a null pointer is
// undefined behaviour.
std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// probe asks for these names and choose looks the same strings up in the offer; a name spelled
// differently in the two places would read as not offered.
constexpr const char* kPortalInterfaces[] = {"org.freedesktop.portal.GlobalShortcuts",
                                             "org.freedesktop.portal.RemoteDesktop"};

}  // namespace

SessionEnv read_session_env() {
  // The values fill SessionEnv by position. All five fields are strings, so a swapped pair would
  // still compile; keep this order equal to the struct's.
  return {env_or_empty("XDG_SESSION_TYPE"), env_or_empty("WAYLAND_DISPLAY"), env_or_empty("DISPLAY"),
          env_or_empty("XDG_CURRENT_DESKTOP"), env_or_empty("SWAYSOCK")};
}

SessionType decide_session(const SessionEnv& env) {
  // The session type names the desktop the user logged into; a display
  // variable alone may be a nested or leftover one, so it decides only
  // where the type is missing or says neither.
  if (env.xdg_session_type == "wayland" && !env.wayland_display.empty()) return SessionType::Wayland;
  if (env.xdg_session_type == "x11" && !env.display.empty()) return SessionType::X11;
  // Wayland is asked first because a Wayland session with XWayland sets DISPLAY as well. With type
  // `tty`, WAYLAND_DISPLAY=wayland-0 and DISPLAY=:0 the result is Wayland; with type `wayland` but
  // no WAYLAND_DISPLAY, DISPLAY=:0 gives X11.
  if (!env.wayland_display.empty()) return SessionType::Wayland;
  if (!env.display.empty()) return SessionType::X11;
  return SessionType::None;
}

bool is_restricted_global(std::string_view interface, bool wlroots) {
  // This test has to precede the search, since the virtual keyboard is itself in the list below:
  // with `wlroots` false it counts as restricted.
  if (wlroots && interface == "zwp_virtual_keyboard_manager_v1") return false;
  static constexpr std::string_view restricted[] = {
      "org_kde_kwin_fake_input",           "org_kde_plasma_window_management", "org_kde_kwin_keystate",
      "zkde_screencast_unstable_v1",       "org_kde_kwin_remote_access_manager", "zwp_virtual_keyboard_manager_v1",
      "zwlr_virtual_pointer_manager_v1",   "zwlr_foreign_toplevel_manager_v1", "zwlr_screencopy_manager_v1",
      "zwp_input_method_manager_v2",       "org_kde_plasma_shell",
  };
  return std::ranges::find(restricted, interface) != std::end(restricted);
}

// On Wayland each job is decided on its own, and within a job the first branch that matches wins,
// so the order of the branches is the order of preference. A branch that finds nothing only
// records a reason: the Plan's default members already say None, or OrdinaryWindow for the
// overlay.
Plan choose(const SessionEnv& env, const Offer& offer) {
  Plan plan;
  plan.session = decide_session(env);
  const auto has_global = [&](std::string_view name) { return std::ranges::find(offer.globals, name) != offer.globals.end(); };
  const auto portal = [&](const char* name) -> std::optional<std::uint32_t> {
    const auto it = offer.portal_interfaces.find(name);
    if (it == offer.portal_interfaces.end()) return std::nullopt;
    return it->second;
  };
  // Adds only the text for the log; the enum member that selects the mechanism is set separately
  // beside the call, so the two have to be changed together.
  const auto pick = [&](std::string job, std::string mechanism, std::string reason) {
    plan.choices.push_back({std::move(job), std::move(mechanism), std::move(reason)});
  };

  if (plan.session == SessionType::X11) {
    plan.hotkeys = Hotkeys::X11Hook;
    plan.keys = KeySynthesis::XTest;
    plan.clipboard = Clipboard::X11Selections;
    plan.focus = FocusQuery::Ewmh;
    plan.overlay = OverlayPlacement::X11Window;
    plan.input_idle = InputIdle::ScreenSaver;
    const auto why = fmt::format("an X11 session (DISPLAY={})", env.display);
    pick("hotkeys", "XInput 2 keyboard hook and key grabs", why);
    pick("key synthesis", "XTest", why);
    pick("clipboard", "X11 selections", why);
    pick("focused window", "EWMH _NET_ACTIVE_WINDOW", why);
    pick("overlay placement", "X11 window on the monitor under the pointer", why);
    pick("input idle time", "the X screen-saver extension", why);
    return plan;
  }
  if (plan.session == SessionType::None) {
    pick("all", "none", "neither WAYLAND_DISPLAY nor DISPLAY is set");
    return plan;
  }

  // A wlroots compositor: its virtual keyboard is offered to every client,
  // and sway's IPC socket is named in the session's environment.
  const bool virtual_keyboard = has_global("zwp_virtual_keyboard_manager_v1");
  // sway is recognised by its socket variable, GNOME and KDE by the desktop's name, so more than
  // one of these flags can hold; the order of the branches below then settles it.
  const bool sway = !env.swaysock.empty();
  const bool gnome = names_desktop(env.current_desktop, "GNOME");
  const bool kde = names_desktop(env.current_desktop, "KDE");
  const auto shortcuts = portal("org.freedesktop.portal.GlobalShortcuts");
  // The portal comes before the desktop's own ways, so on sway or GNOME those apply only while the
  // portal lacks the interface.
  if (shortcuts) {
    plan.hotkeys = Hotkeys::Portal;
    pick("hotkeys", "GlobalShortcuts portal", fmt::format("the portal offers it at version {}", *shortcuts));
  } else if (sway) {
    plan.hotkeys = Hotkeys::CompositorBindings;
    pick("hotkeys", "sway bindings",
         "the portal has no GlobalShortcuts: bindsym and bindsym --release call `parlavo --toggle-transcription`");
  } else if (gnome) {
    plan.hotkeys = Hotkeys::DesktopCustomShortcut;
    pick("hotkeys", "a custom shortcut in GNOME's keyboard settings",
         "the portal has no GlobalShortcuts and no program can grab keys on GNOME: the user binds "
         "`parlavo --toggle-transcription` there");
  } else {
    pick("hotkeys", "none",
         "the portal has no GlobalShortcuts: bind `parlavo --toggle-transcription` in the desktop's own settings");
  }
  const auto remote = portal("org.freedesktop.portal.RemoteDesktop");
  if (remote) {
    plan.keys = KeySynthesis::RemoteDesktopPortal;
    plan.keys_ask_each_session = gnome;
    pick("key synthesis", "RemoteDesktop portal",
         fmt::format("the portal offers it at version {}{}", *remote,
                     gnome ? "; GNOME asks the user for each session, so it is opened at start-up" : ""));
  } else if (virtual_keyboard) {
    plan.keys = KeySynthesis::VirtualKeyboard;
    pick("key synthesis", "virtual keyboard with the user's keymap",
         "the portal has no RemoteDesktop; the compositor offers zwp_virtual_keyboard_manager_v1");
  } else {
    pick("key synthesis", "none", "the portal has no RemoteDesktop; keys into XWayland windows only are not enough");
  }
  if (has_global("zwlr_data_control_manager_v1")) {
    plan.clipboard = Clipboard::DataControl;
    pick("clipboard", "wlr data-control", "the compositor offers zwlr_data_control_manager_v1");
  } else if (!env.display.empty()) {
    // In a session already decided to be Wayland, a non-empty DISPLAY is taken to mean XWayland.
    plan.clipboard = Clipboard::XWaylandSelections;
    pick("clipboard", "X11 selections through XWayland",
         gnome ? "no data-control global; GNOME Shell bridges the X11 clipboard even while no X11 window has the focus"
               : "no data-control global; the compositor bridges the X11 clipboard (on some only while an X11 "
                 "window has the focus)");
  } else {
    pick("clipboard", "none", "no data-control global and no XWayland");
  }
  if (kde) {
    plan.focus = FocusQuery::KWinScript;
    pick("focused window", "KWin script", "KWin has no active-window call and its window list is restricted");
  } else if (sway) {
    plan.focus = FocusQuery::SwayIpc;
    pick("focused window", "sway IPC", fmt::format("SWAYSOCK names sway's socket ({})", env.swaysock));
  } else if (gnome) {
    plan.focus = FocusQuery::AtspiApplication;
    pick("focused window", "the accessibility bus's application of the focused object",
         "GNOME Shell tells a client nothing of the other windows");
  } else {
    pick("focused window", "none", fmt::format("no way known on {}", env.current_desktop));
  }
  if (has_global("zwlr_layer_shell_v1")) {
    plan.overlay = OverlayPlacement::LayerShell;
    pick("overlay placement", "layer shell, bottom centre, monitor chosen by the compositor",
         "the compositor offers zwlr_layer_shell_v1; a client cannot know where the pointer is");
  } else if (gnome && !env.display.empty()) {
    plan.overlay = OverlayPlacement::X11Window;
    pick("overlay placement", "X11 window through XWayland, kept above and never focused",
         "no layer shell, and a plain Wayland window can neither stay on top nor refuse the focus");
  } else {
    pick("overlay placement", "ordinary window", "no layer shell");
  }
  if (has_global("org_kde_kwin_idle")) {
    plan.input_idle = InputIdle::IdleTimeouts;
    pick("input idle time", "org_kde_kwin_idle timeouts", "the compositor offers org_kde_kwin_idle");
  } else if (gnome) {
    plan.input_idle = InputIdle::MutterIdleMonitor;
    pick("input idle time", "Mutter's idle monitor on the session bus",
         "GNOME Shell offers its clients no idle timeouts");
  } else {
    pick("input idle time", "none", "the compositor offers no org_kde_kwin_idle");
  }
  return plan;
}

// The two halves are independent: without a compositor connection `globals` stays empty, without a
// session bus `portal_interfaces` does, and choose then takes its later branches. A sway session
// with no bus, for instance, gets sway bindings for the hotkeys.
Offer probe(const SessionEnv& env) {
  Offer offer;
  if (!env.wayland_display.empty()) {
    if (auto display = wayland::WaylandDisplay::connect()) {
      for (const auto& global : (*display)->globals()) offer.globals.push_back(global.interface);
    }
  }
  if (auto bus = portal::session_bus()) {
    for (const char* name : kPortalInterfaces) {
      // An interface with no version is left out of the map altogether, which is how choose sees
      // that it is not offered.
      if (auto version = portal::interface_version(bus->get(), name)) offer.portal_interfaces[name] = *version;
    }
  }
  return offer;
}

void log_plan(const Plan& plan) {
  static const auto logger = log::get("parlavo_app_lib::platform");
  const char* type = plan.session == SessionType::X11 ? "X11" : plan.session == SessionType::Wayland ? "Wayland" : "none";
  logger->debug("platform: session type {}", type);
  for (const auto& choice : plan.choices) {
    // A line reads, for example, `platform: clipboard by wlr data-control: the compositor offers
    // zwlr_data_control_manager_v1`.
    logger->debug("platform: {} by {}: {}", choice.job, choice.mechanism, choice.reason);
  }
}

}  // namespace parlavo::platform
