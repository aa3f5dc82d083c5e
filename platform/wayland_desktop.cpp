#include "platform/wayland_desktop.hpp"

#include <xkbcommon/xkbcommon-keysyms.h>

#include <chrono>
#include <thread>

#include "runtime/log.hpp"

namespace parlavo::platform {
namespace {

const std::shared_ptr<spdlog::logger>& platform_log() {
  static const auto instance = log::get("parlavo_app_lib::platform");
  return instance;
}

}  // namespace

Result<std::shared_ptr<WaylandDesktop>> WaylandDesktop::open(Plan plan) {
  auto out = std::make_shared<WaylandDesktop>();
  out->plan = std::move(plan);
  auto display = wayland::WaylandDisplay::connect();
  if (!display) return std::unexpected(display.error());
  out->display = std::move(*display);
  if (auto keymap = wayland::SeatKeymap::bind(*out->display, out->layout)) {
    out->keymap = std::move(*keymap);
  } else {
    platform_log()->warn("the keyboard's keymap is not known: {}", keymap.error().message);
  }
  if (out->plan.clipboard == Clipboard::DataControl) {
    if (auto clipboard = wayland::DataControlClipboard::open(out->display)) {
      out->clipboard = std::move(*clipboard);
    } else {
      platform_log()->error("the Wayland clipboard could not be opened: {}", clipboard.error().message);
    }
  }
  if (auto started = out->display->start(); !started) return std::unexpected(started.error());
  if (out->plan.keys == KeySynthesis::RemoteDesktopPortal) {
    if (auto remote = portal::RemoteDesktopSession::open(out->layout)) {
      out->remote = std::move(*remote);
    } else {
      platform_log()->error("the portal's keyboard could not be opened: {}", remote.error().message);
    }
  }
  return out;
}

WaylandDesktop::~WaylandDesktop() {
  remote.reset();
  clipboard.reset();
  keymap.reset();
}

std::shared_ptr<delivery::ClipboardPort> WaylandDesktop::clipboard_port() const {
  if (!clipboard) return nullptr;
  return std::make_shared<wayland::DataControlClipboardPort>(clipboard);
}

portal::PasteFallback WaylandDesktop::paste_fallback() const {
  return [clipboard = clipboard, remote = remote](std::string_view text) -> Status {
    if (!clipboard || !remote) return fail("no clipboard to paste the text the keyboard layout cannot type");
    if (auto written = clipboard->write_text(std::string(text)); !written) return written;
    portal::RemoteDesktopKeys keys(remote, nullptr);
    using delivery::Direction;
    if (auto done = keys.key(delivery::NamedKey::Control, Direction::Press); !done) return done;
    auto pasted = keys.raw_key(delivery::RawKey::V, Direction::Click);
    (void)keys.key(delivery::NamedKey::Control, Direction::Release);
    if (!pasted) return pasted;
    // Leave only once the target has read the text: a later change of the
    // clipboard would otherwise paste that instead.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    const auto text_asked = [&] {
      for (const auto& request : clipboard->requests())
        if (request.text) return true;
      return false;
    };
    while (!text_asked() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
  };
}

delivery::KeySimulatorFactory WaylandDesktop::key_factory() const {
  if (!remote) return nullptr;
  return portal::remote_desktop_keys_factory(remote, paste_fallback());
}

std::function<Status()> WaylandDesktop::escape() const {
  return [remote = remote]() -> Status {
    if (!remote) return fail("no simulated keyboard on this desktop");
    if (auto done = remote->keysym(XKB_KEY_Escape, true); !done) return done;
    return remote->keysym(XKB_KEY_Escape, false);
  };
}

std::shared_ptr<wayland::WaylandWindowSystem> WaylandDesktop::window_system() const {
  return std::make_shared<wayland::WaylandWindowSystem>(escape());
}

}  // namespace parlavo::platform
