/*
 * Sends keystrokes through XTEST: single keys, the V or Insert of a paste, and whole texts.
 * Characters the keyboard lacks are typed by temporarily writing them onto key codes, and because
 * a target looks up the symbol only when it handles the event, the code waits `keymap_settle_`
 * before such a key code changes its meaning again. `send_v` may keep V's key borrowed across
 * calls, so `key`, `raw_key` for Insert and `type_text` begin with `give_back_v`. `type_text`
 * borrows only empty key codes and returns them before it ends. Synthetic events go through
 * `fake_own_key`, which announces them to the keyboard hook.
 */
#include "platform/x11/xtest_keys.hpp"

#include <X11/extensions/XTest.h>
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/x11/injected_keys.hpp"
#include "platform/x11/typing_plan.hpp"
#include "platform/x11/x11_connection.hpp"
#include "platform/x11/xlib.hpp"
#include "runtime/log.hpp"

namespace parlavo::platform::x11 {
namespace {

const auto& logger() {
  static const auto l = log::get("parlavo_app_lib::input");
  return l;
}

// Modifiers map to their left-hand keys.
KeySym named_keysym(platform::NamedKey key) {
  switch (key) {
    case platform::NamedKey::Control:
      return XK_Control_L;
    case platform::NamedKey::Shift:
      return XK_Shift_L;
    case platform::NamedKey::Meta:
      return XK_Super_L;
    case platform::NamedKey::Return:
      return XK_Return;
    case platform::NamedKey::Backspace:
      return XK_BackSpace;
  }
  return NoSymbol;
}

// The key code that gives `keysym` in any group and level of the keymap as
// the server has it now (read afresh: the user may have changed layouts
// since the last key), the first group's and lower levels first; 0 when no
// key gives it.
KeyCode keycode_in_any_group(Display* display, KeySym keysym) {
  int min_keycode = 0, max_keycode = 0, per_keycode = 0;
  XDisplayKeycodes(display, &min_keycode, &max_keycode);
  const int count = max_keycode - min_keycode + 1;
  KeySym* syms = XGetKeyboardMapping(display, static_cast<KeyCode>(min_keycode), count, &per_keycode);
  if (!syms) return 0;
  KeyCode found = 0;
  for (int column = 0; column < per_keycode && found == 0; ++column) {
    for (int i = 0; i < count; ++i) {
      // The table holds `per_keycode` symbols for each key in turn. With 4 per key and a lowest
      // key code of 8, key code 55 is i = 47, and its third column is at 47 * 4 + 2 = 190.
      if (syms[i * per_keycode + column] == keysym) {
        found = static_cast<KeyCode>(min_keycode + i);
        break;
      }
    }
  }
  XFree(syms);
  return found;
}

// Every key this simulator sends is announced to the keyboard hook first, so
// the hook never takes it for the user's.
void fake_own_key(Display* display, unsigned keycode, bool down) {
  platform::x11::InjectedKeys::process().announce(keycode, down);
  // Only queues the request in Xlib's buffer; the XSync in `send_keycode` or `type_text` sends it
  // and waits for the server.
  XTestFakeKeyEvent(display, keycode, down ? True : False, CurrentTime);
}

// A key and whether Shift must be held with it to get the wanted symbol.
struct KeyPosition {
  KeyCode keycode = 0;
  bool shifted = false;
};

}  // namespace

// The keyboard mapping at the start of a typing call: where each keysym sits
// on the first two levels, which keycodes are free to borrow, and what they
// held, to give it back.
struct XTestKeySimulator::Keymap {
  int min_keycode = 0;
  int per_keycode = 0;
  std::vector<KeySym> syms;  // per_keycode entries per keycode from min_keycode
  std::map<KeySym, KeyPosition> positions;
  std::vector<KeyCode> spare;

  static std::optional<Keymap> read(Display* display) {
    Keymap map;
    int max_keycode = 0;
    XDisplayKeycodes(display, &map.min_keycode, &max_keycode);
    const int count = max_keycode - map.min_keycode + 1;
    KeySym* raw = XGetKeyboardMapping(display, static_cast<KeyCode>(map.min_keycode), count, &map.per_keycode);
    if (!raw) return std::nullopt;
    // Copied so that the original symbols outlive Xlib's buffer and can be written back later.
    map.syms.assign(raw, raw + static_cast<std::size_t>(count * map.per_keycode));
    XFree(raw);
    XModifierKeymap* modifiers = XGetModifierMapping(display);
    const auto is_modifier = [&](KeyCode keycode) {
      if (!modifiers) return false;
      const auto* first = modifiers->modifiermap;
      // The modifier map is 8 rows, one for each modifier, of `max_keypermod` key codes.
      return std::find(first, first + 8 * modifiers->max_keypermod, keycode) != first + 8 * modifiers->max_keypermod;
    };
    for (int i = 0; i < count; ++i) {
      const auto keycode = static_cast<KeyCode>(map.min_keycode + i);
      const auto* syms = &map.syms[static_cast<std::size_t>(i * map.per_keycode)];
      const bool empty = std::all_of(syms, syms + map.per_keycode, [](KeySym s) { return s == NoSymbol; });
      if (empty) {
        // A key code without symbols may still be bound to a modifier. Typing a character with it
        // would also switch that modifier, so it is not free to borrow.
        if (!is_modifier(keycode)) map.spare.push_back(keycode);
        continue;
      }
    }
    if (modifiers) XFreeModifiermap(modifiers);
    // A keysym's own key without Shift wins over one that needs it.
    for (int level = 0; level < std::min(2, map.per_keycode); ++level) {
      for (int i = 0; i < count; ++i) {
        const KeySym sym = map.syms[static_cast<std::size_t>(i * map.per_keycode + level)];
        const auto keycode = static_cast<KeyCode>(map.min_keycode + i);
        // `try_emplace` keeps the first position found, and level 0 is scanned first. If key code
        // 38 holds a and A, then a is stored as {38, false} and A as {38, true}. Higher levels are
        // left out, since `type_text` presses no modifier but Shift.
        if (sym != NoSymbol) map.positions.try_emplace(sym, KeyPosition{keycode, level == 1});
      }
    }
    return map;
  }

  // Points at `per_keycode` symbols inside this Keymap, so the result is valid only while the
  // Keymap lives. The key code must lie in the range that was read.
  const KeySym* original(KeyCode keycode) const {
    return &syms[static_cast<std::size_t>((keycode - min_keycode) * per_keycode)];
  }
};

Result<std::unique_ptr<XTestKeySimulator>> XTestKeySimulator::open(const char* display_name,
                                                                   platform::Millis keymap_settle) {
  Display* display = XOpenDisplay(display_name);
  if (!display) return fail("cannot connect to the X display");
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
    // No simulator owns the display yet, so it is closed here.
    XCloseDisplay(display);
    return fail("the X server has no XTEST extension");
  }
  return std::unique_ptr<XTestKeySimulator>(new XTestKeySimulator(display, keymap_settle));
}

XTestKeySimulator::~XTestKeySimulator() {
  if (borrowed_v_) {
    // A V still down goes up before its key is given back.
    if (borrowed_v_->down) (void)send_keycode(borrowed_v_->keycode, platform::Direction::Release);
    give_back_v();
  }
  XCloseDisplay(display_);
}

Status XTestKeySimulator::send_keycode(unsigned keycode, platform::Direction direction) {
  // A direction that is neither Press nor Release passes both tests and sends the key down, then
  // up.
  if (direction != platform::Direction::Release) fake_own_key(display_, keycode, true);
  if (direction != platform::Direction::Press) fake_own_key(display_, keycode, false);
  // Sent before the call returns: the next step of a paste may be another
  // connection's (the clipboard's), and the order must hold across them.
  XSync(display_, False);
  return {};
}

Status XTestKeySimulator::send_keysym(unsigned long keysym, platform::Direction direction) {
  const KeyCode keycode = XKeysymToKeycode(display_, keysym);
  if (keycode == 0) return fail(fmt::format("the keyboard has no key for {}", XKeysymToString(keysym)));
  return send_keycode(keycode, direction);
}

Status XTestKeySimulator::key(platform::NamedKey key, platform::Direction direction) {
  // Symbols written onto V's key are returned before another key goes out. If a caller sends
  // Control down, a full V stroke and Control up, this happens at Control up, after the settle
  // time. While V is still down the call does nothing.
  give_back_v();
  return send_keysym(named_keysym(key), direction);
}

Status XTestKeySimulator::raw_key(platform::RawKey key, platform::Direction direction) {
  // Any raw key other than V is sent as Insert.
  if (key == platform::RawKey::V) return send_v(direction);
  give_back_v();
  return send_keysym(XK_Insert, direction);
}

// Uses the keymap's own v if any group has one. Otherwise V's usual key is given the symbols v and
// V, and `borrowed_v_` records what it held. The loan lasts beyond this call, so a Press and its
// later Release use the same key code without searching the keymap again.
Status XTestKeySimulator::send_v(platform::Direction direction) {
  if (!borrowed_v_) {
    if (const KeyCode own = keycode_in_any_group(display_, XK_v); own != 0) return send_keycode(own, direction);
    const KeyCode position = kVPositionKeycode;
    int per_keycode = 0;
    KeySym* held = XGetKeyboardMapping(display_, position, 1, &per_keycode);
    if (!held) return fail("the keyboard has no key for v, and V's key could not be read");
    // All the key's symbols are saved, not just the two levels about to be replaced, so that its
    // other groups can be restored too.
    BorrowedV borrowed{position, std::vector<unsigned long>(held, held + per_keycode), false, {}};
    XFree(held);
    KeySym v[2] = {XK_v, XK_V};
    X11ErrorTrap trap(display_);
    XChangeKeyboardMapping(display_, position, 2, v, 1);
    XSync(display_, False);
    // On failure `borrowed_v_` is still unset, so there is nothing to give back later.
    if (const int error = trap.take(); error != 0) {
      return fail(fmt::format("the keyboard has no key for v, and V's key could not carry one (X error {})", error));
    }
    logger()->debug("The keymap has no v: key code {} carries it for the keystroke", position);
    borrowed_v_ = std::move(borrowed);
  }
  auto sent = send_keycode(borrowed_v_->keycode, direction);
  if (direction == platform::Direction::Press) borrowed_v_->down = true;
  if (direction != platform::Direction::Press) borrowed_v_->down = false;
  // The settle time in `give_back_v` counts from the last event sent on the key.
  borrowed_v_->last_key = std::chrono::steady_clock::now();
  return sent;
}

void XTestKeySimulator::give_back_v() {
  if (!borrowed_v_ || borrowed_v_->down) return;
  // The target reads the key with the keymap of the moment it handles it.
  const auto settled = borrowed_v_->last_key + keymap_settle_;
  // Only the rest of the settle time is slept: with 50 ms to settle and a last event 20 ms ago, 30
  // ms remain.
  if (const auto now = std::chrono::steady_clock::now(); now < settled) std::this_thread::sleep_for(settled - now);
  auto original = std::move(borrowed_v_->original);
  const auto keycode = static_cast<KeyCode>(borrowed_v_->keycode);
  // Cleared before the mapping is written, so a refused write is logged once and not tried again.
  borrowed_v_.reset();
  X11ErrorTrap trap(display_);
  std::vector<KeySym> syms(original.begin(), original.end());
  // The symbol count equals what was read from the key, so it gets back its full width and not
  // just two levels.
  XChangeKeyboardMapping(display_, keycode, static_cast<int>(syms.size()), syms.data(), 1);
  XSync(display_, False);
  if (const int error = trap.take(); error != 0) {
    logger()->warn("Key code {} did not get its own symbols back after the keystroke (X error {})", keycode, error);
  }
}

Status XTestKeySimulator::type_text(std::string_view text) {
  give_back_v();
  // Conversion, the keymap read and the planning all come before the first key event, so a failure
  // in any of them types nothing.
  auto keysyms = text_keysyms(text);
  if (!keysyms) return std::unexpected(keysyms.error());
  if (keysyms->empty()) return {};
  auto keymap = Keymap::read(display_);
  if (!keymap) return fail("cannot read the keyboard mapping");
  const KeyCode shift = XKeysymToKeycode(display_, XK_Shift_L);
  const auto on_keyboard = [&](KeySymbol s) {
    const auto found = keymap->positions.find(s);
    // A symbol that needs Shift is of no use on a keyboard without a Shift key and has to go onto
    // a spare key code instead.
    return found != keymap->positions.end() && (!found->second.shifted || shift != 0);
  };
  // A spare keycode holds two characters, the second one under Shift.
  const std::size_t per_spare = shift != 0 ? 2 : 1;
  // The last argument limits how many symbols one chunk may remap. With 3 spare key codes and
  // Shift available that is 6, and the indexing of `spare` below relies on it.
  auto plan = plan_typing(*keysyms, on_keyboard, keymap->spare.size() * per_spare);
  if (!plan) return std::unexpected(plan.error());

  std::vector<KeyCode> borrowed;  // spare keycodes changed so far, given back at the end
  const auto give_back = [&] {
    if (borrowed.empty()) return;
    X11ErrorTrap trap(display_);
    // Written one at a time because the spare key codes need not be adjacent.
    for (const auto keycode : borrowed) {
      XChangeKeyboardMapping(display_, keycode, keymap->per_keycode, const_cast<KeySym*>(keymap->original(keycode)),
                             1);
    }
    (void)trap.take();
  };

  // Each chunk first puts its missing characters onto spare key codes, then types its range of
  // keysyms. Later chunks reuse the same key codes from the first one on.
  for (std::size_t c = 0; c < plan->size(); ++c) {
    const auto& chunk = (*plan)[c];
    std::map<KeySym, KeyPosition> mapped;
    if (!chunk.remapped.empty()) {
      // The target must have read the previous chunk's keys before their
      // keycodes mean something else.
      if (c > 0) std::this_thread::sleep_for(keymap_settle_);
      int error = 0;
      {
        X11ErrorTrap trap(display_);
        for (std::size_t i = 0; i < chunk.remapped.size(); i += per_spare) {
          const KeyCode keycode = keymap->spare[i / per_spare];
          const KeySym second = i + 1 < chunk.remapped.size() && per_spare == 2 ? chunk.remapped[i + 1] : NoSymbol;
          // An unpaired symbol fills both levels, so the key gives it with or without Shift. Three
          // symbols at two per key become spare[0] with the first two and spare[1] with the third
          // twice.
          KeySym levels[2] = {chunk.remapped[i], second != NoSymbol ? second : chunk.remapped[i]};
          XChangeKeyboardMapping(display_, keycode, 2, levels, 1);
          mapped.emplace(chunk.remapped[i], KeyPosition{keycode, false});
          if (second != NoSymbol) mapped.emplace(second, KeyPosition{keycode, true});
          // A key code reused by a later chunk is listed once, and the final debug line counts
          // this list.
          if (std::ranges::find(borrowed, keycode) == borrowed.end()) borrowed.push_back(keycode);
        }
        error = trap.take();
      }
      if (error) {
        // Earlier chunks have already been typed at this point; only the keymap is put back.
        give_back();
        return fail(fmt::format("cannot map a spare key for typing (X error {})", error));
      }
    }
    for (std::size_t i = chunk.begin; i < chunk.end; ++i) {
      const KeySym keysym = (*keysyms)[i];
      const auto spare = mapped.find(keysym);
      // A symbol mapped for this chunk takes precedence. For the rest, `at` relies on the plan
      // having remapped each keysym that `on_keyboard` turned down, and throws if one is in
      // neither map.
      const auto position = spare != mapped.end() ? spare->second : keymap->positions.at(keysym);
      // Shift is pressed and released around each character that needs it, so it never carries
      // over to the next.
      if (position.shifted) fake_own_key(display_, shift, true);
      fake_own_key(display_, position.keycode, true);
      fake_own_key(display_, position.keycode, false);
      if (position.shifted) fake_own_key(display_, shift, false);
    }
    // The server must have processed this chunk's keys before a settle wait starts, or the wait
    // could run out too early.
    XSync(display_, False);
  }
  if (!borrowed.empty()) {
    // The last characters need the same wait before their key codes become empty again. It is
    // skipped if the keymap was not touched.
    std::this_thread::sleep_for(keymap_settle_);
    give_back();
  }
  logger()->debug("Typed {} keys; the keymap changed {} time(s) on {} spare keycode(s)", keysyms->size(),
                  std::ranges::count_if(*plan, [](const TypingChunk& c) { return !c.remapped.empty(); }),
                  borrowed.size());
  return {};
}

// Each call of the factory opens a new simulator with its own connection to the default display,
// and passes on the error if that fails.
platform::KeySimulatorFactory xtest_key_simulator_factory() {
  return []() -> Result<std::unique_ptr<platform::KeySimulator>> {
    auto simulator = XTestKeySimulator::open();
    if (!simulator) return std::unexpected(simulator.error());
    return std::unique_ptr<platform::KeySimulator>(std::move(*simulator));
  };
}

}  // namespace parlavo::platform::x11
