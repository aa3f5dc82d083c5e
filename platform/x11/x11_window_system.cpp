/*
 * Answers questions about windows by reading their properties over one X connection, and sends two
 * kinds of request: window activation and an Escape keystroke. The property queries go through
 * `read_cardinals`, which turns a vanished window or a missing property into an empty result,
 * using the atoms that `open` looked up once. Methods that touch the display take `mutex_` first
 * and trap X errors around requests naming a window, since Xlib's default handler ends the process
 * on an error.
 */
#include "platform/x11/x11_window_system.hpp"

#include <X11/extensions/XTest.h>

#include <algorithm>
#include <vector>

#include "platform/api/processes.hpp"
#include "platform/x11/injected_keys.hpp"
#include "platform/x11/x11_connection.hpp"
#include "platform/x11/xlib.hpp"

namespace parlavo::platform::x11 {

// Atoms are fixed for the life of the X server, so they are looked up once per connection instead
// of on each query.
struct X11WindowSystem::Atoms {
  Atom active_window;
  Atom wm_pid;
  Atom wm_state;
  Atom wm_state_hidden;
};

namespace {

// The 32-bit items of a window property of the given type; nothing when the
// window or the property is missing (a window may vanish at any time).
std::optional<std::vector<unsigned long>> read_cardinals(Display* display, Window window, Atom property, Atom type) {
  X11ErrorTrap trap(display);
  Atom actual_type = 0;
  int actual_format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // The length limit counts 32-bit units, so at most 1024 items are read and a longer property is
  // cut there. With a type mismatch the server returns the actual type and no data, which the
  // check below rejects.
  const int rc = XGetWindowProperty(display, window, property, 0, 1024, False, type, &actual_type, &actual_format,
                                    &count, &after, &data);
  const int error = trap.take();
  std::optional<std::vector<unsigned long>> items;
  if (rc == Success && error == 0 && data && actual_type == type && actual_format == 32) {
    // Xlib hands 32-bit items over as longs.
    const auto* longs = reinterpret_cast<const unsigned long*>(data);
    // The items are copied out because Xlib's buffer is freed before returning.
    items.emplace(longs, longs + count);
  }
  if (data) XFree(data);
  return items;
}

}  // namespace

Result<std::unique_ptr<X11WindowSystem>> X11WindowSystem::open(const char* display_name) {
  Display* display = XOpenDisplay(display_name);
  if (!display) return fail("cannot connect to the X display");
  // False makes the server create a name it does not know yet, so the atoms are usable even if no
  // window manager has set these properties so far.
  auto atoms = std::make_unique<Atoms>(Atoms{
      XInternAtom(display, "_NET_ACTIVE_WINDOW", False),
      XInternAtom(display, "_NET_WM_PID", False),
      XInternAtom(display, "_NET_WM_STATE", False),
      XInternAtom(display, "_NET_WM_STATE_HIDDEN", False),
  });
  return std::unique_ptr<X11WindowSystem>(new X11WindowSystem(display, std::move(atoms)));
}

X11WindowSystem::X11WindowSystem(Display* display, std::unique_ptr<Atoms> atoms)
    : display_(display), atoms_(std::move(atoms)) {}

X11WindowSystem::~X11WindowSystem() { XCloseDisplay(display_); }

std::optional<platform::WindowId> X11WindowSystem::foreground_window() {
  std::lock_guard lock(mutex_);
  const auto items = read_cardinals(display_, DefaultRootWindow(display_), atoms_->active_window, XA_WINDOW);
  // A window id of 0 is None: the property exists but no window is active.
  if (!items || items->empty() || items->front() == 0) return std::nullopt;
  return items->front();
}

// The property is written by the window's own client, so a window without it, or with 0 in it, has
// no known process.
std::optional<pid_t> X11WindowSystem::window_pid(platform::WindowId window) {
  std::lock_guard lock(mutex_);
  const auto items = read_cardinals(display_, window, atoms_->wm_pid, XA_CARDINAL);
  if (!items || items->empty() || items->front() == 0) return std::nullopt;
  return static_cast<pid_t>(items->front());
}

// Takes no lock, as it does not touch the display.
std::optional<std::string> X11WindowSystem::process_image_path(pid_t pid) {
  return platform::read_process_image_path(pid);
}

std::vector<std::string> X11WindowSystem::window_class(platform::WindowId window) {
  std::lock_guard lock(mutex_);
  X11ErrorTrap trap(display_);
  // Zeroed so that after a failed call both pointers are null and the frees below are skipped.
  XClassHint hint{};
  std::vector<std::string> out;
  if (XGetClassHint(display_, window, &hint) != 0) {
    // The instance name comes before the class name; a window without the property gives an empty
    // list.
    if (hint.res_name) out.emplace_back(hint.res_name);
    if (hint.res_class) out.emplace_back(hint.res_class);
  }
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  (void)trap.take();
  return out;
}

// The answer holds only for the moment of the call, as the window may close right after it.
bool X11WindowSystem::is_window(platform::WindowId window) {
  std::lock_guard lock(mutex_);
  X11ErrorTrap trap(display_);
  XWindowAttributes attributes;
  const int ok = XGetWindowAttributes(display_, window, &attributes);
  return trap.take() == 0 && ok != 0;
}

bool X11WindowSystem::is_minimised(platform::WindowId window) {
  std::lock_guard lock(mutex_);
  const auto states = read_cardinals(display_, window, atoms_->wm_state, XA_ATOM);
  // A window whose state cannot be read counts as not minimised.
  return states && std::ranges::find(*states, atoms_->wm_state_hidden) != states->end();
}

void X11WindowSystem::activate(platform::WindowId window) {
  std::lock_guard lock(mutex_);
  XEvent event{};
  event.xclient.type = ClientMessage;
  // This names the window to activate; the event itself goes to the root window, where the window
  // manager listens through the substructure masks.
  event.xclient.window = window;
  event.xclient.message_type = atoms_->active_window;
  event.xclient.format = 32;
  // Source 2, a pager: window managers honour it without their rules against
  // focus stealing.
  event.xclient.data.l[0] = 2;
  event.xclient.data.l[1] = CurrentTime;
  X11ErrorTrap trap(display_);
  XSendEvent(display_, DefaultRootWindow(display_), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  (void)trap.take();
}

Status X11WindowSystem::send_escape() {
  std::lock_guard lock(mutex_);
  const KeyCode escape = XKeysymToKeycode(display_, XK_Escape);
  if (escape == 0) return fail("the keyboard has no Escape key");
  // Both halves are announced before either is sent, because the hook listens on another
  // connection and could otherwise see the key before its announcement.
  platform::x11::InjectedKeys::process().announce(escape, true);
  platform::x11::InjectedKeys::process().announce(escape, false);
  if (!XTestFakeKeyEvent(display_, escape, True, CurrentTime) ||
      !XTestFakeKeyEvent(display_, escape, False, CurrentTime)) {
    return fail("the X server has no XTEST extension");
  }
  // Waits until the server has processed both events, so Escape has been injected by the time the
  // caller goes on.
  XSync(display_, False);
  return {};
}

}  // namespace parlavo::platform::x11
