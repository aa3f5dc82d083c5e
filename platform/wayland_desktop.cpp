#include "platform/wayland_desktop.hpp"

#include <xkbcommon/xkbcommon-keysyms.h>

#include <chrono>

#include "delivery/paste_restore.hpp"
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
  return [clipboard = clipboard, remote = remote, slot = restore_slot](std::string_view text) -> Status {
    if (!clipboard || !remote) return fail("no clipboard to paste the text the keyboard layout cannot type");
    auto port = std::make_shared<wayland::DataControlClipboardPort>(clipboard);
    auto saved = delivery::read_saved_clipboard(*port);
    if (auto written = port->write_text(std::string(text)); !written) return written;
    portal::RemoteDesktopKeys keys(remote, nullptr);
    using delivery::Direction;
    // The target's requests count from the keystroke on.
    const auto keystroke = std::chrono::steady_clock::now();
    if (auto done = keys.key(delivery::NamedKey::Control, Direction::Press); !done) return done;
    auto pasted = keys.raw_key(delivery::RawKey::V, Direction::Click);
    (void)keys.key(delivery::NamedKey::Control, Direction::Release);
    if (!pasted) return pasted;
    // The restore waits for the target's requests as after any clipboard
    // paste, on a thread of its own, so nothing here waits for the target.
    const auto generation = slot->next_generation();
    slot->arm({port->sequence_number(), std::move(saved), generation, std::string(text)});
    delivery::RestoreContext context{.timer = std::make_shared<delivery::SystemTimer>(),
                                     .clipboard = port,
                                     .slot = slot,
                                     .fields = nullptr,
                                     .exclusions = {},
                                     .dictation_left_unasked = {}};
    delivery::RestoreJob job;
    job.text = std::string(text);
    job.keystroke = keystroke;
    job.generation = generation;
    if (auto started = delivery::start_restore_thread(std::move(context), std::move(job)); !started) {
      slot->withdraw(generation);
      platform_log()->warn("The clipboard is not put back after the typed text's paste: {}", started.error().message);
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
