#include "platform/x11/x11_hook.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

#include <array>
#include <atomic>
#include <mutex>
#include <set>

#include "platform/api/key_hook_log.hpp"
#include "platform/logind/logind_watch.hpp"
#include "platform/x11/injected_keys.hpp"
#include "platform/x11/x11_connection.hpp"

#undef Status

namespace parlavo::platform::x11 {

namespace {

constexpr unsigned kEvdevOffset = 8;

struct Code {
  std::uint16_t vk = 0;
  std::uint32_t scan = 0;
  bool extended = false;
};

// Key positions by evdev code (X keycode - 8): the virtual key a US
// keyboard sends there, its scan code, and whether Windows marks it
// extended. Letters and digits come from the layout instead.
std::optional<Code> code_at(unsigned evdev) {
  if (evdev >= 59 && evdev <= 68) return Code{static_cast<std::uint16_t>(vk::F1 + evdev - 59), evdev, false};
  if (evdev >= 183 && evdev <= 194) return Code{static_cast<std::uint16_t>(vk::F1 + 12 + evdev - 183), evdev - 83, false};
  if (evdev >= 2 && evdev <= 11) return Code{static_cast<std::uint16_t>(evdev == 11 ? '0' : '1' + evdev - 2), evdev, false};
  switch (evdev) {
    case 1: return Code{vk::ESCAPE, 0x01};
    case 12: return Code{vk::OEM_MINUS, 0x0C};
    case 13: return Code{vk::OEM_PLUS, 0x0D};
    case 14: return Code{vk::BACK, 0x0E};
    case 15: return Code{vk::TAB, 0x0F};
    case 26: return Code{vk::OEM_4, 0x1A};
    case 27: return Code{vk::OEM_6, 0x1B};
    case 28: return Code{vk::RETURN, 0x1C};
    case 29: return Code{vk::LCONTROL, 0x1D};
    case 39: return Code{vk::OEM_1, 0x27};
    case 40: return Code{vk::OEM_7, 0x28};
    case 41: return Code{vk::OEM_3, 0x29};
    case 42: return Code{vk::LSHIFT, 0x2A};
    case 43: return Code{vk::OEM_5, 0x2B};
    case 51: return Code{vk::OEM_COMMA, 0x33};
    case 52: return Code{vk::OEM_PERIOD, 0x34};
    case 53: return Code{vk::OEM_2, 0x35};
    case 54: return Code{vk::RSHIFT, 0x36};
    case 55: return Code{vk::MULTIPLY, 0x37};
    case 56: return Code{vk::LMENU, 0x38};
    case 57: return Code{vk::SPACE, 0x39};
    case 58: return Code{vk::CAPITAL, 0x3A};
    case 69: return Code{vk::NUMLOCK, 0x45, true};
    case 70: return Code{vk::SCROLL, 0x46};
    case 71: return Code{vk::NUMPAD0 + 7, 0x47};
    case 72: return Code{vk::NUMPAD0 + 8, 0x48};
    case 73: return Code{vk::NUMPAD0 + 9, 0x49};
    case 74: return Code{vk::SUBTRACT, 0x4A};
    case 75: return Code{vk::NUMPAD0 + 4, 0x4B};
    case 76: return Code{vk::NUMPAD0 + 5, 0x4C};
    case 77: return Code{vk::NUMPAD0 + 6, 0x4D};
    case 78: return Code{vk::ADD, 0x4E};
    case 79: return Code{vk::NUMPAD0 + 1, 0x4F};
    case 80: return Code{vk::NUMPAD0 + 2, 0x50};
    case 81: return Code{vk::NUMPAD0 + 3, 0x51};
    case 82: return Code{vk::NUMPAD0, 0x52};
    case 83: return Code{vk::DECIMAL, 0x53};
    case 86: return Code{vk::OEM_102, 0x56};
    case 87: return Code{vk::F1 + 10, 0x57};
    case 88: return Code{vk::F1 + 11, 0x58};
    case 96: return Code{vk::RETURN, 0x1C, true};
    case 97: return Code{vk::RCONTROL, 0x1D, true};
    case 98: return Code{vk::DIVIDE, 0x35, true};
    case 99: return Code{vk::SNAPSHOT, 0x37, true};
    case 100: return Code{vk::RMENU, 0x38, true};
    case 102: return Code{vk::HOME, 0x47, true};
    case 103: return Code{vk::UP, 0x48, true};
    case 104: return Code{vk::PRIOR, 0x49, true};
    case 105: return Code{vk::LEFT, 0x4B, true};
    case 106: return Code{vk::RIGHT, 0x4D, true};
    case 107: return Code{vk::END, 0x4F, true};
    case 108: return Code{vk::DOWN, 0x50, true};
    case 109: return Code{vk::NEXT, 0x51, true};
    case 110: return Code{vk::INSERT, 0x52, true};
    case 111: return Code{vk::DELETE_, 0x53, true};
    case 119: return Code{vk::PAUSE, 0x45};
    case 125: return Code{vk::LWIN, 0x5B, true};
    case 126: return Code{vk::RWIN, 0x5C, true};
    case 127: return Code{vk::APPS, 0x5D, true};
    case 163: return Code{vk::MEDIA_NEXT, 0x19, true};
    case 164: return Code{vk::MEDIA_PLAY_PAUSE, 0x22, true};
    case 165: return Code{vk::MEDIA_PREV, 0x10, true};
    case 166: return Code{vk::MEDIA_STOP, 0x24, true};
    default: return std::nullopt;
  }
}

bool in_alnum_block(unsigned evdev) {
  return (evdev >= 2 && evdev <= 11) || (evdev >= 16 && evdev <= 25) || (evdev >= 30 && evdev <= 38) ||
         (evdev >= 44 && evdev <= 50);
}

// The physical modifier keys by evdev code.
constexpr std::array<std::pair<unsigned, Modifiers>, 8> kModifierKeys = {{{29, mods::CTRL_LEFT},
                                                                          {97, mods::CTRL_RIGHT},
                                                                          {42, mods::SHIFT_LEFT},
                                                                          {54, mods::SHIFT_RIGHT},
                                                                          {56, mods::ALT_LEFT},
                                                                          {100, mods::ALT_RIGHT},
                                                                          {125, mods::SUPER_LEFT},
                                                                          {126, mods::SUPER_RIGHT}}};

unsigned x_mask(Modifiers m) {
  unsigned out = 0;
  if (m & mods::SHIFT) out |= ShiftMask;
  if (m & mods::CTRL) out |= ControlMask;
  if (m & mods::ALT) out |= Mod1Mask;
  if (m & mods::SUPER) out |= Mod4Mask;
  return out;
}

std::optional<unsigned> button_of(Key key) {
  switch (key) {
    case Key::MouseLeft: return 1u;
    case Key::MouseMiddle: return 2u;
    case Key::MouseRight: return 3u;
    case Key::MouseX1: return 8u;
    case Key::MouseX2: return 9u;
    default: return std::nullopt;
  }
}

class X11Hook final : public InputHook {
 public:
  static Result<std::unique_ptr<InputHook>> open(HookCallbacks callbacks, const char* display_name,
                                                 const std::string& logind_bus_address) {
    std::unique_ptr<X11Hook> self(new X11Hook(std::move(callbacks)));
    auto* raw = self.get();
    auto connection = X11Connection::open(
        "keyboard-hook", nullptr, [raw](Display* d, XEvent& e) { raw->on_event(d, e); }, display_name);
    if (!connection) return std::unexpected(connection.error());
    self->connection_ = std::move(*connection);
    Status ready = fail("the keyboard hook's connection has ended");
    self->connection_->run([&](Display* display) { ready = raw->setup(display); });
    if (!ready) return std::unexpected(ready.error());
    // The events an active grab brings are not wanted; reading them keeps
    // the server from buffering them for a client that never reads.
    auto grabber = X11Connection::open("keyboard-grabs", nullptr, [](Display*, XEvent&) {}, display_name);
    if (!grabber) return std::unexpected(grabber.error());
    self->grabber_ = std::move(*grabber);
    self->watch_session(logind_bus_address);
    return std::unique_ptr<InputHook>(std::move(self));
  }

  ~X11Hook() override {
    session_watch_.reset();
    if (grabber_) {
      grabber_->run([this](Display* display) { apply_grabs(display, {}); });
      grabber_.reset();
    }
    connection_.reset();
    if (callbacks_.ended) callbacks_.ended();
  }

  // The modifier keys held as of the raw event being handled. Raw events
  // are history by the time they are read: the server's key map is already
  // ahead of them (a quick ctrl+space has let Ctrl go), so the state comes
  // from the event stream itself, and from the key map only where the
  // stream may have missed something (the start, a lock or a sleep).
  Modifiers physical_modifiers() override { return held_.load(); }

  void set_blocked(std::vector<KeyCombination> pairs) override {
    grabber_->run([&](Display* display) { apply_grabs(display, pairs); });
  }

 private:
  struct Grab {
    bool button = false;
    unsigned code = 0;
    unsigned mask = 0;
    auto operator<=>(const Grab&) const = default;
  };

  explicit X11Hook(HookCallbacks callbacks) : callbacks_(std::move(callbacks)) {}

  // While the session is locked the locker holds the keyboard, and asleep
  // nothing is seen at all: afterwards the held keys are read from the key
  // map again and the state machine resyncs, so that a release missed
  // meanwhile reaches the hotkeys. Without logind the hook runs unwatched.
  void watch_session(const std::string& bus_address) {
    auto watch = logind::start_session_watch(
        [this](std::string_view reason) {
          connection_->post([this, reason = std::string(reason)](Display* display) {
            key_hook_log()->info("Session {}: resyncing the held keys", reason);
            held_ = keymap_modifiers(display);
            if (callbacks_.session_changed) callbacks_.session_changed();
          });
        },
        bus_address);
    if (!watch) {
      key_hook_log()->warn("Session lock and resume are not watched: {}", watch.error().message);
      return;
    }
    session_watch_ = std::move(*watch);
  }

  Status setup(Display* display) {
    int event = 0, error = 0;
    if (!XQueryExtension(display, "XInputExtension", &xi_opcode_, &event, &error)) {
      return fail("the X server has no XInput extension");
    }
    // From 2.1 on, raw events come also while a key is grabbed (by us or
    // by another client).
    int major = 2, minor = 2;
    if (XIQueryVersion(display, &major, &minor) != Success || (major == 2 && minor < 1)) {
      return fail("the X server has no XInput 2.1");
    }
    unsigned char mask_bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(mask_bits, XI_RawKeyPress);
    XISetMask(mask_bits, XI_RawKeyRelease);
    XISetMask(mask_bits, XI_RawButtonPress);
    XISetMask(mask_bits, XI_RawButtonRelease);
    XIEventMask mask{XIAllMasterDevices, sizeof mask_bits, mask_bits};
    XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
    numlock_mask_ = find_numlock_mask(display);
    held_ = keymap_modifiers(display);
    XSync(display, False);
    return {};
  }

  static Modifiers keymap_modifiers(Display* display) {
    char keys[32] = {};
    XQueryKeymap(display, keys);
    Modifiers out = 0;
    for (const auto& [evdev, bit] : kModifierKeys) {
      const unsigned keycode = evdev + kEvdevOffset;
      if (keys[keycode / 8] & (1 << (keycode % 8))) out |= bit;
    }
    return out;
  }

  std::optional<Code> translate(Display* display, unsigned keycode) const {
    const unsigned evdev = keycode - kEvdevOffset;
    if (in_alnum_block(evdev)) {
      const KeySym sym = XkbKeycodeToKeysym(display, static_cast<KeyCode>(keycode), 0, 0);
      if (sym >= XK_a && sym <= XK_z) return Code{static_cast<std::uint16_t>('A' + (sym - XK_a)), evdev, false};
      if (sym >= XK_0 && sym <= XK_9) return Code{static_cast<std::uint16_t>('0' + (sym - XK_0)), evdev, false};
    }
    return code_at(evdev);
  }

  void on_event(Display* display, XEvent& event) {
    if (event.xcookie.type != GenericEvent || event.xcookie.extension != xi_opcode_) return;
    if (!XGetEventData(display, &event.xcookie)) return;
    const auto* raw = static_cast<const XIRawEvent*>(event.xcookie.data);
    const int type = event.xcookie.evtype;
    if (type == XI_RawKeyPress || type == XI_RawKeyRelease) {
      const bool down = type == XI_RawKeyPress;
      const auto keycode = static_cast<unsigned>(raw->detail);
      if (platform::x11::InjectedKeys::process().take(keycode, down)) {
        // The program's own key: the user holds nothing new and let go of
        // nothing.
        XFreeEventData(display, &event.xcookie);
        return;
      }
      if (const auto code = translate(display, keycode)) {
        callbacks_.key(KeyInput{code->vk, code->scan, code->extended, down, false});
      }
      // After the hook saw it, as a keyboard's own state changes after the
      // event.
      for (const auto& [evdev, bit] : kModifierKeys) {
        if (evdev + kEvdevOffset != keycode) continue;
        if (down) {
          held_.fetch_or(bit);
        } else {
          held_.fetch_and(~bit);
        }
      }
    } else if (type == XI_RawButtonPress || type == XI_RawButtonRelease) {
      const bool down = type == XI_RawButtonPress;
      switch (raw->detail) {
        case 1: callbacks_.mouse({MouseButton::Left, down}); break;
        case 2: callbacks_.mouse({MouseButton::Middle, down}); break;
        case 3: callbacks_.mouse({MouseButton::Right, down}); break;
        case 8: callbacks_.mouse({MouseButton::X1, down}); break;
        case 9: callbacks_.mouse({MouseButton::X2, down}); break;
        default: break;  // wheel steps are no buttons
      }
    }
    XFreeEventData(display, &event.xcookie);
  }

  // Every keycode of this keyboard that stands for `key`.
  std::vector<unsigned> keycodes_for(Display* display, Key key) const {
    std::vector<unsigned> out;
    for (unsigned keycode = kEvdevOffset + 1; keycode < 256; ++keycode) {
      const auto code = translate(display, keycode);
      if (code && translate_key(code->vk, code->scan, code->extended) == key) out.push_back(keycode);
    }
    return out;
  }

  std::set<Grab> grabs_for(Display* display, const KeyCombination& pair) const {
    std::set<Grab> out;
    if (pair.key) {
      if (const auto button = button_of(*pair.key)) {
        out.insert({true, *button, x_mask(pair.modifiers)});
      } else {
        for (const unsigned keycode : keycodes_for(display, *pair.key)) out.insert({false, keycode, x_mask(pair.modifiers)});
      }
      return out;
    }
    // Modifier only: the press of any of its modifier keys while the other
    // families are held completes it.
    for (const auto& [evdev, bit] : kModifierKeys) {
      if (!(pair.modifiers & bit)) continue;
      const Modifiers family = bit & mods::CTRL ? mods::CTRL : bit & mods::SHIFT ? mods::SHIFT
                               : bit & mods::ALT ? mods::ALT : mods::SUPER;
      out.insert({false, evdev + kEvdevOffset, x_mask(pair.modifiers & ~family)});
    }
    return out;
  }

  void apply_grabs(Display* display, const std::vector<KeyCombination>& pairs) {
    std::set<Grab> wanted;
    for (const auto& pair : pairs) wanted.merge(grabs_for(display, pair));
    const Window root = DefaultRootWindow(display);
    const std::array<unsigned, 4> locks = {0u, unsigned{LockMask}, numlock_mask_, numlock_mask_ | unsigned{LockMask}};
    X11ErrorTrap trap(display);
    for (const auto& grab : grabs_) {
      if (wanted.contains(grab)) continue;
      for (const unsigned lock : locks) {
        if (grab.button) {
          XUngrabButton(display, grab.code, grab.mask | lock, root);
        } else {
          XUngrabKey(display, static_cast<int>(grab.code), grab.mask | lock, root);
        }
      }
    }
    for (const auto& grab : wanted) {
      if (grabs_.contains(grab)) continue;
      for (const unsigned lock : locks) {
        if (grab.button) {
          XGrabButton(display, grab.code, grab.mask | lock, root, False, ButtonPressMask | ButtonReleaseMask,
                      GrabModeAsync, GrabModeAsync, None, None);
        } else {
          XGrabKey(display, static_cast<int>(grab.code), grab.mask | lock, root, False, GrabModeAsync, GrabModeAsync);
        }
      }
    }
    // The hook still sees a combination another client grabbed first; it
    // only cannot keep it from that client.
    if (const int error = trap.take())
      key_hook_log()->warn("some key grabs were refused by the X server (error {})", error);
    grabs_ = std::move(wanted);
  }

  HookCallbacks callbacks_;
  std::unique_ptr<X11Connection> connection_;
  // The grabs live on a connection of their own: while a grab is active the
  // server gives the grabbing client no raw events, so the hook's own
  // connection would miss the release of the very key it grabbed.
  std::unique_ptr<X11Connection> grabber_;
  int xi_opcode_ = 0;
  unsigned numlock_mask_ = 0;
  // Written on the connection thread only; read from any.
  std::atomic<Modifiers> held_{0};
  // Grabbing connection's thread only.
  std::set<Grab> grabs_;
  // Stopped before the connection it posts to.
  std::unique_ptr<SessionLockWatch> session_watch_;
};

}  // namespace

InputHookFactory x11_hook_factory(const char* display_name, std::string logind_bus_address) {
  std::string name = display_name ? display_name : "";
  return [name, bus = std::move(logind_bus_address)](HookCallbacks callbacks) {
    return X11Hook::open(std::move(callbacks), name.empty() ? nullptr : name.c_str(), bus);
  };
}

}  // namespace parlavo::platform::x11
