#pragma once
// The decisions of the keyboard hook, free of any window system: which
// modifiers are held, which key an input is, whether a registered
// combination's input is swallowed, when a menu-key mask is due, and the
// resync that turns releases the hook missed into synthetic ones. Inputs are
// described by Windows-style virtual-key and scan codes, so one table serves
// every platform adapter; the adapter converts its own codes first.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <vector>

#include "shortcuts/hotkey.hpp"

namespace parlavo::shortcuts {

// One reported input.
struct KeyEvent {
  bool modifier_change = false;
  Modifiers changed = 0;  // the one bit that changed, for a modifier change
  Modifiers modifiers = 0;  // the tracked set after the event
  bool is_key_down = false;
  std::optional<Key> key;  // none for a modifier change

  bool operator==(const KeyEvent&) const = default;
};

// The inputs as the platform's hook reports them.
namespace vk = platform::vk;
using platform::KeyInput;
using platform::MouseButton;
using platform::MouseInput;
using platform::translate_key;

// A request to the menu-mask worker: a mask alone, or a mask followed by a
// key release sent again.
struct MaskRequest {
  enum class Kind { MaskOnly, Release };
  Kind kind = Kind::MaskOnly;
  std::uint16_t vk = 0;
  std::uint32_t scan = 0;
  bool extended = false;

  bool operator==(const MaskRequest&) const = default;
};

// What the hook does with one input.
struct HookDecision {
  bool swallow = false;
  std::vector<KeyEvent> events;  // in the order they are sent
  bool inject_mask = false;      // inject a mask directly, after the events
  std::vector<MaskRequest> requests;  // then hand these to the worker
};

// The combinations whose input the hook swallows: shared between the hotkey
// manager, which fills it, and the hook, which reads it.
class BlockingSet {
 public:
  void add(const Hotkey& pair);
  void remove(const Hotkey& pair);
  // Some pair has this key (none equal to none) and its modifiers match.
  bool is_blocked(Modifiers held, std::optional<Key> key) const;
  std::vector<Hotkey> snapshot() const;
  // Called after every change (the adapter's grabs follow the set).
  void set_on_change(std::function<void()> on_change);

 private:
  mutable std::mutex mutex_;
  std::unordered_set<Hotkey> pairs_;
  std::function<void()> on_change_;
};

class HookMachine {
 public:
  // `blocking` may be null (nothing is swallowed). `physical` reads the
  // modifier keys physically held now; `mask_enabled` the menu-mask switch.
  HookMachine(std::shared_ptr<BlockingSet> blocking, std::function<Modifiers()> physical,
              std::function<bool()> mask_enabled);

  HookDecision on_key(const KeyInput& input);
  HookDecision on_mouse(const MouseInput& input);
  // Synthetic releases for tracked modifiers no longer held; silently adds
  // held ones that are not tracked.
  std::vector<KeyEvent> resync();

  Modifiers tracked() const { return tracked_; }

 private:
  bool blocked(Modifiers held, std::optional<Key> key) const;
  void on_modifier(const KeyInput& input, Modifiers bit, HookDecision& out);
  void decide_direct_mask(bool is_blocked, HookDecision& out);
  bool mask_applies(Modifiers bit) const;

  std::shared_ptr<BlockingSet> blocking_;
  std::function<Modifiers()> physical_;
  std::function<bool()> mask_enabled_;
  Modifiers tracked_ = 0;
  bool altgr_ctrl_down_ = false;
  bool mask_sent_ = false;
};

}  // namespace parlavo::shortcuts
