/*
 * Opens the Wayland services the session plan picked and hands them out as the ports the program
 * uses. `open` connects, binds the keymap, clipboard and idle time, starts the dispatch thread and
 * then opens a keyboard; only a failed connection or thread start makes it fail. The accessors
 * return functions and objects that share ownership of what they use, so these may outlive the
 * bundle's own references. `start_keys` is a separate later step, for the portal's keyboard alone.
 */
#include "platform/wayland_desktop.hpp"

#include <xkbcommon/xkbcommon-keysyms.h>

#include "platform/gnome/mutter_idle_time.hpp"
#include "platform/wayland/accessibility_request.hpp"
#include "runtime/log.hpp"

namespace parlavo::platform {
namespace {

const std::shared_ptr<spdlog::logger>& platform_log() {
  static const auto instance = log::get("parlavo_app_lib::platform");
  return instance;
}

}  // namespace

Result<std::shared_ptr<WaylandDesktop>> WaylandDesktop::open(Plan plan, std::filesystem::path data_folder) {
  auto out = std::make_shared<WaylandDesktop>();
  out->plan = std::move(plan);
  auto display = wayland::WaylandDisplay::connect();
  if (!display) return std::unexpected(display.error());
  out->display = std::move(*display);
  // Without a keymap the desktop still opens; `layout` is shared with the keyboards, which look
  // their keys up in it.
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
  if (out->plan.input_idle == InputIdle::IdleTimeouts) {
    if (auto idle = wayland::SeatIdleTime::open(out->display)) {
      out->idle_time = std::move(*idle);
    } else {
      platform_log()->error("the input idle time could not be opened: {}", idle.error().message);
    }
  }
  // The objects above are bound before the dispatch thread runs, so their set-up does not race
  // with their events. Unlike a missing service, a failure here ends `open`, since no events would
  // arrive.
  if (auto started = out->display->start(); !started) return std::unexpected(started.error());
  if (out->plan.keys == KeySynthesis::VirtualKeyboard) {
    if (auto keyboard = wayland::VirtualKeyboard::open(out->display, out->layout)) {
      out->virtual_keyboard = std::move(*keyboard);
    } else {
      platform_log()->error("the virtual keyboard could not be opened: {}", keyboard.error().message);
    }
  }
  if (out->plan.keys == KeySynthesis::RemoteDesktopPortal) {
    // `reopen_at_key` is the reverse of the plan's flag: a desktop that asks in each session is
    // not asked again by a key press. An empty folder gives an empty path, because joining it
    // would name a file in the working directory.
    portal::RemoteDesktopOptions options{
        .reopen_at_key = !out->plan.keys_ask_each_session,
        .token_file = data_folder.empty() ? std::filesystem::path() : data_folder / "remote-desktop-token"};
    if (auto remote = portal::RemoteDesktopSession::open(out->layout, std::move(options))) {
      out->remote = std::move(*remote);
    } else {
      platform_log()->error("the portal's keyboard could not be opened: {}", remote.error().message);
    }
  }
  // The fields of Qt applications and Firefox are on the accessibility bus
  // only when the session asks for them, and so is what tells a Qt editor's
  // terminal panel from its text (without it, an editor holding a
  // pseudo-terminal looks like a terminal): the switch is turned on on every
  // Wayland desktop that leaves it off (sway does; Plasma and GNOME do until
  // the user turns it on). It stays in the desktop's settings.
  if (auto asked = wayland::ask_for_accessibility()) {
    // The other outcomes that are not errors need no message; a failure is logged and `open` still
    // succeeds.
    if (*asked == wayland::AccessibilitySwitch::TurnedOn) {
      platform_log()->info(
          "the applications' accessibility was switched on for the session: applications started from now on show "
          "their fields; Qt applications already running show none until they are started again");
    }
  } else {
    platform_log()->warn("the applications' accessibility could not be switched on: {}; the fields of Qt "
                         "applications and Firefox are not read, and an editor with a terminal panel is not told "
                         "from a terminal",
                         asked.error().message);
  }
  return out;
}

WaylandDesktop::~WaylandDesktop() {
  // A question still open is given up; the thread ends before the session.
  keys_start = {};
  // This drops the bundle's references only: a function from `escape()` or a pointer from
  // `keyboard()` keeps its keyboard alive.
  remote.reset();
  virtual_keyboard.reset();
  clipboard.reset();
  // The keymap was bound through a plain reference to the display, so it goes while `display` is
  // still there.
  keymap.reset();
}

void WaylandDesktop::start_keys(std::string parent_window, std::function<void(Status)> done) {
  if (!remote) return;
  // The thread holds its own reference to the session and owns `parent` and `done`, so nothing in
  // it reads this object.
  keys_start = NamedThread("parlavo-keys-start", [remote = remote, parent = std::move(parent_window),
                                                  done = std::move(done)](std::stop_token stop) {
    auto started = remote->start(stop, parent);
    // After a stop request `done` is not called, whatever the outcome; otherwise it gets success
    // and failure alike.
    if (stop.stop_requested()) return;
    if (!started) platform_log()->error("simulated keys are not available: {}", started.error().message);
    done(std::move(started));
  });
}

// Each call makes a new port over the same clipboard; null when none was picked or it failed to
// open.
std::shared_ptr<ClipboardPort> WaylandDesktop::clipboard_port() const {
  if (!clipboard) return nullptr;
  return std::make_shared<wayland::DataControlClipboardPort>(clipboard);
}

std::shared_ptr<wayland::KeysymKeyboard> WaylandDesktop::keyboard() const {
  // `open` makes at most one of the two, since the plan names a single way to send keys.
  if (virtual_keyboard) return virtual_keyboard;
  return remote;
}

std::function<Status()> WaylandDesktop::escape() const {
  // The keyboard is looked up now, not at each tap, so this is to be called after `open`. Without
  // a keyboard the result is still a callable function, one that returns an error. If the press
  // fails, no release is sent.
  return [keyboard = keyboard()]() -> Status {
    if (!keyboard) return fail("no simulated keyboard on this desktop");
    if (auto done = keyboard->keysym(XKB_KEY_Escape, true); !done) return done;
    return keyboard->keysym(XKB_KEY_Escape, false);
  };
}

// Mutter's monitor needs no object from `open`, so it is checked first. With neither source the
// returned function is empty and must be tested before it is called.
std::function<std::optional<std::uint64_t>()> WaylandDesktop::input_idle_ms() const {
  if (plan.input_idle == InputIdle::MutterIdleMonitor) return gnome::mutter_input_idle_ms;
  if (!idle_time) return {};
  return [idle = idle_time] { return idle->idle_ms(); };
}

std::shared_ptr<wayland::WaylandWindowSystem> WaylandDesktop::window_system() const {
  return std::make_shared<wayland::WaylandWindowSystem>(escape());
}

}  // namespace parlavo::platform
