/*
 * Turns parsed shortcuts into X key grabs and reports their presses and releases to handlers.
 * Registering and unregistering pass a lambda to the connection's `run`, which supplies the
 * display; a shortcut enters `table_` under its id once its grab has succeeded. Key events come
 * back through `on_event`, which matches them against the table and posts the handler to the main
 * thread. `mutex_` guards the table, while `pressed_` remembers which shortcuts are down so that
 * repeats can be dropped.
 */
#include "platform/x11/x11_shortcuts.hpp"

#include <fmt/format.h>

#include <array>

#include "platform/x11/shortcut_keysyms.hpp"
#include "platform/x11/xlib.hpp"
#include "runtime/log.hpp"

namespace parlavo::platform::x11 {

namespace {

const auto& logger() {
  static const auto l = log::get("parlavo::framework::shortcuts");
  return l;
}

// Alt and Super become Mod1 and Mod4, where X keymaps conventionally put them. Control with Shift
// gives 4 | 1 = 5.
unsigned x_modifiers(std::uint8_t mods) {
  unsigned out = 0;
  if (mods & fw::Shortcut::Shift) out |= ShiftMask;
  if (mods & fw::Shortcut::Control) out |= ControlMask;
  if (mods & fw::Shortcut::Alt) out |= Mod1Mask;
  if (mods & fw::Shortcut::Super) out |= Mod4Mask;
  return out;
}

}  // namespace

Result<std::unique_ptr<X11GlobalShortcuts>> X11GlobalShortcuts::open(fw::MainThread& main, const char* display_name) {
  std::unique_ptr<X11GlobalShortcuts> self(new X11GlobalShortcuts(main));
  // The connection's callbacks keep this plain pointer. It stays valid when the unique_ptr moves
  // to the caller, because the object itself does not move.
  auto* raw = self.get();
  auto connection = X11Connection::open(
      "x11-shortcuts",
      [raw](Display* display) {
        raw->numlock_mask_ = find_numlock_mask(display);
        Bool supported = False;
        // Without this, holding a key yields release and press pairs, and each pair would get past
        // `pressed_` as a new keystroke.
        XkbSetDetectableAutoRepeat(display, True, &supported);
        if (!supported) logger()->warn("the X server cannot report held keys without repeats");
      },
      [raw](Display* display, XEvent& event) { raw->on_event(display, event); }, display_name);
  if (!connection) return std::unexpected(connection.error());
  self->connection_ = std::move(*connection);
  return self;
}

X11GlobalShortcuts::~X11GlobalShortcuts() {
  [[maybe_unused]] const auto status = unregister_all();
  connection_.reset();
}

bool X11GlobalShortcuts::is_registered(std::string_view text) const {
  const auto shortcut = fw::parse_shortcut(text);
  if (!shortcut) return false;
  std::lock_guard lock(mutex_);
  return table_.contains(shortcut->id());
}

// CapsLock and NumLock change the modifier state of every key: a grab must
// hold each of their combinations, or the key slips past it while one is on.
std::array<unsigned, 4> X11GlobalShortcuts::lock_variants() const {
  // For Control with Shift (5) and a NumLock mask of 16, the grabs are for 5, 7, 21 and 23. If the
  // NumLock mask is 0, the last two merely repeat the first two.
  return {0u, unsigned{LockMask}, numlock_mask_, numlock_mask_ | unsigned{LockMask}};
}

Status X11GlobalShortcuts::grab(Display* display, Entry& entry) {
  entry.keycode = XKeysymToKeycode(display, shortcut_keysym(entry.shortcut.code));
  if (entry.keycode == 0) return fail(fmt::format("no key on this keyboard for {}", entry.shortcut.code));
  entry.mods = x_modifiers(entry.shortcut.mods);
  const Window root = DefaultRootWindow(display);
  // XGrabKey has no reply: a refusal arrives later as an X error, so one trap spans the whole loop
  // and the outcome is known only from `take`.
  X11ErrorTrap trap(display);
  for (const unsigned variant : lock_variants()) {
    XGrabKey(display, static_cast<int>(entry.keycode), entry.mods | variant, root, False, GrabModeAsync, GrabModeAsync);
  }
  const int error = trap.take();
  if (error == 0) return {};
  // Some variants may have been granted before one was refused: give them
  // back, or the combination would be half held.
  ungrab(display, entry);
  trap.take();
  if (error == BadAccess) return fail(std::string(kShortcutTakenText));
  return fail(fmt::format("the X server refused the key grab (error {})", error));
}

void X11GlobalShortcuts::ungrab(Display* display, const Entry& entry) {
  const Window root = DefaultRootWindow(display);
  for (const unsigned variant : lock_variants()) {
    XUngrabKey(display, static_cast<int>(entry.keycode), entry.mods | variant, root);
  }
  XFlush(display);
}

Status X11GlobalShortcuts::register_shortcut(std::string_view text, fw::ShortcutHandler handler) {
  auto shortcut = fw::parse_shortcut(text);
  if (!shortcut) return std::unexpected(shortcut.error());
  const auto id = shortcut->id();
  Entry entry{*shortcut, 0, 0, std::make_shared<fw::ShortcutHandler>(std::move(handler))};
  Status status = fail("the shortcut service has stopped");
  // The lambda writes to locals of this call, so `run` has to be done with it before returning.
  const bool ran = connection_->run([&](Display* display) {
    {
      std::lock_guard lock(mutex_);
      // The check is on the id, not the text: two spellings that parse to the same id are one
      // shortcut.
      if (table_.contains(id)) {
        status = fail(fmt::format("{} is already registered", shortcut->text()));
        return;
      }
    }
    status = grab(display, entry);
    if (!status) return;
    std::lock_guard lock(mutex_);
    // Stored only after a successful grab, so the table never lists a combination the server
    // refused.
    table_.emplace(id, std::move(entry));
  });
  if (!ran) return fail("the shortcut service has stopped");
  return status;
}

Status X11GlobalShortcuts::unregister(std::string_view text) {
  const auto shortcut = fw::parse_shortcut(text);
  if (!shortcut) return std::unexpected(shortcut.error());
  Status status{};
  const bool ran = connection_->run([&](Display* display) {
    std::unique_lock lock(mutex_);
    const auto it = table_.find(shortcut->id());
    if (it == table_.end()) return;  // not registered: nothing to release
    const Entry entry = std::move(it->second);
    table_.erase(it);
    // The entry is already out of the table, so the mutex need not be held during the X requests.
    lock.unlock();
    // If the key is held right now, its release is no longer reported. Leaving the id here would
    // make a later registration of the same shortcut lose its first press as a repeat.
    pressed_.erase(shortcut->id());
    ungrab(display, entry);
  });
  if (!ran) return fail("the shortcut service has stopped");
  return status;
}

Status X11GlobalShortcuts::unregister_all() {
  const bool ran = connection_->run([&](Display* display) {
    std::map<std::uint32_t, Entry> entries;
    {
      std::lock_guard lock(mutex_);
      entries.swap(table_);
    }
    pressed_.clear();
    for (const auto& [id, entry] : entries) ungrab(display, entry);
  });
  if (!ran) return fail("the shortcut service has stopped");
  return {};
}

// The closure shares ownership of the handler, so the entry may be unregistered before the main
// thread gets to the call.
void X11GlobalShortcuts::deliver(const Entry& entry, fw::ShortcutState state) {
  main_.post([handler = entry.handler, text = entry.shortcut.text(), state] { (*handler)(text, state); });
}

void X11GlobalShortcuts::on_event(Display*, XEvent& event) {
  if (event.type != KeyPress && event.type != KeyRelease) return;
  const auto keycode = event.xkey.keycode;
  // The lock bits are left out of the comparison. Control with NumLock on arrives as 4 | 16 = 20,
  // and 20 & 77 = 4 matches an entry for Control alone; Control with Shift gives 5 and does not.
  const unsigned relevant = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;
  std::lock_guard lock(mutex_);
  for (const auto& [id, entry] : table_) {
    if (entry.keycode != keycode) continue;
    if (event.type == KeyPress) {
      // A held key repeats its press; only the first one counts.
      if ((event.xkey.state & relevant) != entry.mods) continue;
      if (!pressed_.insert(id).second) {
        logger()->trace("{} repeats while held", entry.shortcut.text());
        continue;
      }
      deliver(entry, fw::ShortcutState::Pressed);
    } else if (pressed_.erase(id) > 0) {
      // The modifiers may be let go first: the key alone ends the press.
      deliver(entry, fw::ShortcutState::Released);
    }
  }
}

}  // namespace parlavo::platform::x11
