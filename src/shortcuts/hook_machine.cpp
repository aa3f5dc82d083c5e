/*
 * Turns one key or mouse input at a time into a HookDecision. Everything hangs on tracked_, the
 * held modifiers: modifier keys change it, and ahead of other keys and buttons resync() corrects
 * it, so a combination is matched against a current set. BlockingSet guards itself with a mutex,
 * while HookMachine has no lock and needs its calls not to overlap.
 */
#include "shortcuts/hook_machine.hpp"

#include <array>
#include <utility>

namespace parlavo::shortcuts {

namespace {

struct ModifierVk {
  std::uint16_t code;
  Modifiers bit;
};

// The unsided codes count as the left key: SHIFT and LSHIFT both give SHIFT_LEFT.
constexpr std::array<ModifierVk, 11> kModifierVks = {{
    {vk::SHIFT, mods::SHIFT_LEFT},    {vk::LSHIFT, mods::SHIFT_LEFT}, {vk::RSHIFT, mods::SHIFT_RIGHT},
    {vk::CONTROL, mods::CTRL_LEFT},             {vk::LCONTROL, mods::CTRL_LEFT}, {vk::RCONTROL, mods::CTRL_RIGHT},
    {vk::MENU, mods::ALT_LEFT},                 {vk::LMENU, mods::ALT_LEFT},   {vk::RMENU, mods::ALT_RIGHT},
    {vk::LWIN, mods::SUPER_LEFT},               {vk::RWIN, mods::SUPER_RIGHT},
}};

std::optional<Modifiers> modifier_bit(std::uint16_t code) {
  for (const auto& m : kModifierVks) {
    if (m.code == code) return m.bit;
  }
  return std::nullopt;
}

// The order in which a resync releases modifiers it finds no longer held.
constexpr std::array kResyncOrder = {mods::SUPER_LEFT, mods::SUPER_RIGHT, mods::SHIFT_LEFT, mods::SHIFT_RIGHT,
                                     mods::CTRL_LEFT,  mods::CTRL_RIGHT,  mods::ALT_LEFT,   mods::ALT_RIGHT};
// Limits what resync() takes from physical_ to bits kResyncOrder can release; another bit, such as
// Fn, would enter tracked_ and stay there.
constexpr Modifiers kSidedBits = mods::SUPER | mods::SHIFT | mods::CTRL | mods::ALT;

}  // namespace

void BlockingSet::add(const Hotkey& pair) {
  std::function<void()> notify;
  {
    std::lock_guard lock(mutex_);
    pairs_.insert(pair);
    // The callback is copied under the lock and called after it, so it may call snapshot() without
    // deadlocking on mutex_. It also runs when the pair was already present.
    notify = on_change_;
  }
  if (notify) notify();
}

void BlockingSet::remove(const Hotkey& pair) {
  std::function<void()> notify;
  {
    std::lock_guard lock(mutex_);
    pairs_.erase(pair);
    notify = on_change_;
  }
  if (notify) notify();
}

bool BlockingSet::is_blocked(Modifiers held, std::optional<Key> key) const {
  std::lock_guard lock(mutex_);
  // A scan, not a hash lookup, because a match need not be equality: a pair asking for either Ctrl
  // must match when just CTRL_LEFT is held.
  for (const auto& pair : pairs_) {
    if (pair.key == key && modifiers_match(pair.modifiers, held)) return true;
  }
  return false;
}

std::vector<Hotkey> BlockingSet::snapshot() const {
  std::lock_guard lock(mutex_);
  return {pairs_.begin(), pairs_.end()};
}

void BlockingSet::set_on_change(std::function<void()> on_change) {
  std::lock_guard lock(mutex_);
  on_change_ = std::move(on_change);
}

HookMachine::HookMachine(std::shared_ptr<BlockingSet> blocking, std::function<Modifiers()> physical,
                         std::function<bool()> mask_enabled)
    : blocking_(std::move(blocking)), physical_(std::move(physical)), mask_enabled_(std::move(mask_enabled)) {}

bool HookMachine::blocked(Modifiers held, std::optional<Key> key) const {
  return blocking_ && blocking_->is_blocked(held, key);
}

// A registered combination completed or used while a Windows or Alt key is
// held gets one mask per holding, injected at once.
void HookMachine::decide_direct_mask(bool is_blocked, HookDecision& out) {
  if ((tracked_ & mods::MENU_MODIFIERS) && is_blocked && !mask_sent_) {
    mask_sent_ = true;
    out.inject_mask = true;
  }
}

// The mask switch covers Windows and Alt keys, except the right Alt of
// AltGr.
bool HookMachine::mask_applies(Modifiers bit) const {
  if (!(bit & mods::MENU_MODIFIERS) || !mask_enabled_ || !mask_enabled_()) return false;
  return !(bit == mods::ALT_RIGHT && altgr_ctrl_down_);
}

void HookMachine::on_modifier(const KeyInput& input, Modifiers bit, HookDecision& out) {
  // Auto-repeat of a held modifier leaves the set unchanged, so it reports no event.
  const Modifiers next = input.down ? (tracked_ | bit) : (tracked_ & ~bit);
  const bool changed = next != tracked_;
  tracked_ = next;
  if (changed) {
    // Checks the set after the change: with Ctrl+Shift registered, Ctrl down does not match, then
    // Shift down does.
    const bool is_blocked = blocked(tracked_, std::nullopt);
    if ((tracked_ & mods::MENU_MODIFIERS) && is_blocked && !mask_sent_) {
      decide_direct_mask(is_blocked, out);
    } else if (input.down && !mask_sent_ && mask_applies(bit)) {
      mask_sent_ = true;
      out.requests.push_back({MaskRequest::Kind::MaskOnly, 0, 0, false});
    }
    out.events.push_back({true, bit, tracked_, input.down, std::nullopt});
    out.swallow = is_blocked;
  }
  if (!input.down && mask_applies(bit)) {
    // The release is held back here and handed to the worker, which sends it again behind a mask.
    out.swallow = true;
    out.requests.push_back({MaskRequest::Kind::Release, input.vk, input.scan, input.extended});
  }
  // With Alt and Windows both held, releasing one keeps the flag; a new mask is possible once
  // neither is tracked.
  if (!(tracked_ & mods::MENU_MODIFIERS)) mask_sent_ = false;
}

HookDecision HookMachine::on_key(const KeyInput& input) {
  HookDecision out;
  if (input.injected_by_us) return out;
  // Windows sends a made-up left Ctrl with AltGr. It is noted but not tracked, so AltGr counts as
  // the right Alt alone.
  if (input.vk == vk::LCONTROL && input.scan == vk::kAltGrCtrlScan) {
    altgr_ctrl_down_ = input.down;
    return out;
  }
  if (const auto bit = modifier_bit(input.vk)) {
    on_modifier(input, *bit, out);
    return out;
  }
  // Missed releases go out ahead of this key's event, even when the key has no translation.
  out.events = resync();
  const auto key = translate_key(input.vk, input.scan, input.extended);
  if (!key) return out;
  const bool is_blocked = blocked(tracked_, key);
  decide_direct_mask(is_blocked, out);
  out.events.push_back({false, 0, tracked_, input.down, key});
  out.swallow = is_blocked;
  return out;
}

HookDecision HookMachine::on_mouse(const MouseInput& input) {
  HookDecision out;
  // Runs before the button is judged, so a modifier whose release was missed does not turn a plain
  // click into a shortcut.
  out.events = resync();
  std::optional<Key> key;
  switch (input.button) {
    // A plain click is no shortcut: it passes unreported.
    case MouseButton::Left: if (tracked_) key = Key::MouseLeft; break;
    case MouseButton::Right: if (tracked_) key = Key::MouseRight; break;
    case MouseButton::Middle: key = Key::MouseMiddle; break;
    case MouseButton::X1: key = Key::MouseX1; break;
    case MouseButton::X2: key = Key::MouseX2; break;
    case MouseButton::Other: break;
  }
  if (!key) return out;
  const bool is_blocked = blocked(tracked_, key);
  decide_direct_mask(is_blocked, out);
  out.events.push_back({false, 0, tracked_, input.down, key});
  out.swallow = is_blocked;
  return out;
}

std::vector<KeyEvent> HookMachine::resync() {
  std::vector<KeyEvent> events;
  const Modifiers physical = physical_ ? (physical_() & kSidedBits) : tracked_;
  if (!(physical & mods::CTRL_LEFT)) altgr_ctrl_down_ = false;
  for (const Modifiers bit : kResyncOrder) {
    if ((tracked_ & bit) && !(physical & bit)) {
      tracked_ &= ~bit;
      // Each event carries the set after its own removal: with left Windows and left Shift stale,
      // the first reports left Shift still held, the second nothing.
      events.push_back({true, bit, tracked_, false, std::nullopt});
    }
  }
  Modifiers missing = physical & ~tracked_;
  // The physical state may include AltGr's made-up Ctrl, which must stay out of tracked_.
  if (altgr_ctrl_down_) missing &= ~mods::CTRL_LEFT;
  tracked_ |= missing;
  if (!(tracked_ & mods::MENU_MODIFIERS)) mask_sent_ = false;
  return events;
}

}  // namespace parlavo::shortcuts
