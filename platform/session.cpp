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

std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

constexpr const char* kPortalInterfaces[] = {"org.freedesktop.portal.GlobalShortcuts",
                                             "org.freedesktop.portal.RemoteDesktop"};

}  // namespace

SessionEnv read_session_env() {
  return {env_or_empty("XDG_SESSION_TYPE"), env_or_empty("WAYLAND_DISPLAY"), env_or_empty("DISPLAY"),
          env_or_empty("XDG_CURRENT_DESKTOP")};
}

SessionType decide_session(const SessionEnv& env) {
  // The session type names the desktop the user logged into; a display
  // variable alone may be a nested or leftover one, so it decides only
  // where the type is missing or says neither.
  if (env.xdg_session_type == "wayland" && !env.wayland_display.empty()) return SessionType::Wayland;
  if (env.xdg_session_type == "x11" && !env.display.empty()) return SessionType::X11;
  if (!env.wayland_display.empty()) return SessionType::Wayland;
  if (!env.display.empty()) return SessionType::X11;
  return SessionType::None;
}

bool is_restricted_global(std::string_view interface) {
  static constexpr std::string_view restricted[] = {
      "org_kde_kwin_fake_input",           "org_kde_plasma_window_management", "org_kde_kwin_keystate",
      "zkde_screencast_unstable_v1",       "org_kde_kwin_remote_access_manager", "zwp_virtual_keyboard_manager_v1",
      "zwlr_virtual_pointer_manager_v1",   "zwlr_foreign_toplevel_manager_v1", "zwlr_screencopy_manager_v1",
      "zwp_input_method_manager_v2",       "org_kde_plasma_shell",
  };
  return std::ranges::find(restricted, interface) != std::end(restricted);
}

Plan choose(const SessionEnv& env, const Offer& offer) {
  Plan plan;
  plan.session = decide_session(env);
  const auto has_global = [&](std::string_view name) { return std::ranges::find(offer.globals, name) != offer.globals.end(); };
  const auto portal = [&](const char* name) -> std::optional<std::uint32_t> {
    const auto it = offer.portal_interfaces.find(name);
    if (it == offer.portal_interfaces.end()) return std::nullopt;
    return it->second;
  };
  const auto pick = [&](std::string job, std::string mechanism, std::string reason) {
    plan.choices.push_back({std::move(job), std::move(mechanism), std::move(reason)});
  };

  if (plan.session == SessionType::X11) {
    plan.hotkeys = Hotkeys::X11Hook;
    plan.keys = KeySynthesis::XTest;
    plan.clipboard = Clipboard::X11Selections;
    plan.focus = FocusQuery::Ewmh;
    plan.overlay = OverlayPlacement::X11Window;
    const auto why = fmt::format("an X11 session (DISPLAY={})", env.display);
    pick("hotkeys", "XInput 2 keyboard hook and key grabs", why);
    pick("key synthesis", "XTest", why);
    pick("clipboard", "X11 selections", why);
    pick("focused window", "EWMH _NET_ACTIVE_WINDOW", why);
    pick("overlay placement", "X11 window on the monitor under the pointer", why);
    return plan;
  }
  if (plan.session == SessionType::None) {
    pick("all", "none", "neither WAYLAND_DISPLAY nor DISPLAY is set");
    return plan;
  }

  const auto shortcuts = portal("org.freedesktop.portal.GlobalShortcuts");
  if (shortcuts) {
    plan.hotkeys = Hotkeys::Portal;
    pick("hotkeys", "GlobalShortcuts portal", fmt::format("the portal offers it at version {}", *shortcuts));
  } else {
    pick("hotkeys", "none",
         "the portal has no GlobalShortcuts: bind `parlavo --toggle-transcription` in the desktop's own settings");
  }
  const auto remote = portal("org.freedesktop.portal.RemoteDesktop");
  if (remote) {
    plan.keys = KeySynthesis::RemoteDesktopPortal;
    pick("key synthesis", "RemoteDesktop portal", fmt::format("the portal offers it at version {}", *remote));
  } else {
    pick("key synthesis", "none", "the portal has no RemoteDesktop; keys into XWayland windows only are not enough");
  }
  if (has_global("zwlr_data_control_manager_v1")) {
    plan.clipboard = Clipboard::DataControl;
    pick("clipboard", "wlr data-control", "the compositor offers zwlr_data_control_manager_v1");
  } else if (!env.display.empty()) {
    plan.clipboard = Clipboard::X11Selections;
    pick("clipboard", "X11 selections through XWayland",
         "no data-control global; the compositor bridges the X11 clipboard (on some only while an X11 window has "
         "the focus)");
  } else {
    pick("clipboard", "none", "no data-control global and no XWayland");
  }
  if (env.current_desktop.find("KDE") != std::string::npos) {
    plan.focus = FocusQuery::KWinScript;
    pick("focused window", "KWin script", "KWin has no active-window call and its window list is restricted");
  } else {
    pick("focused window", "none", fmt::format("no way known on {}", env.current_desktop));
  }
  if (has_global("zwlr_layer_shell_v1")) {
    plan.overlay = OverlayPlacement::LayerShell;
    pick("overlay placement", "layer shell, bottom centre, monitor chosen by the compositor",
         "the compositor offers zwlr_layer_shell_v1; a client cannot know where the pointer is");
  } else {
    pick("overlay placement", "ordinary window", "no layer shell");
  }
  return plan;
}

Offer probe(const SessionEnv& env) {
  Offer offer;
  if (!env.wayland_display.empty()) {
    if (auto display = wayland::WaylandDisplay::connect()) {
      for (const auto& global : (*display)->globals()) offer.globals.push_back(global.interface);
    }
  }
  if (auto bus = portal::session_bus()) {
    for (const char* name : kPortalInterfaces) {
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
    logger->debug("platform: {} by {}: {}", choice.job, choice.mechanism, choice.reason);
  }
}

}  // namespace parlavo::platform
