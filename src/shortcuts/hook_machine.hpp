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

// Virtual-key codes the hook knows by name.
namespace vk {
inline constexpr std::uint16_t BACK = 0x08, TAB = 0x09, RETURN = 0x0D, SHIFT = 0x10, CONTROL = 0x11, MENU = 0x12,
                               CAPITAL = 0x14, ESCAPE = 0x1B, SPACE = 0x20, PRIOR = 0x21, NEXT = 0x22, END = 0x23,
                               HOME = 0x24, LEFT = 0x25, UP = 0x26, RIGHT = 0x27, DOWN = 0x28, INSERT = 0x2D,
                               DELETE_ = 0x2E, LWIN = 0x5B, RWIN = 0x5C, APPS = 0x5D, NUMPAD0 = 0x60, MULTIPLY = 0x6A,
                               ADD = 0x6B, SUBTRACT = 0x6D, DECIMAL = 0x6E, DIVIDE = 0x6F, F1 = 0x70, NUMLOCK = 0x90,
                               SCROLL = 0x91, LSHIFT = 0xA0, RSHIFT = 0xA1, LCONTROL = 0xA2, RCONTROL = 0xA3,
                               LMENU = 0xA4, RMENU = 0xA5, MEDIA_NEXT = 0xB0, MEDIA_PREV = 0xB1, MEDIA_STOP = 0xB2,
                               MEDIA_PLAY_PAUSE = 0xB3, OEM_1 = 0xBA, OEM_PLUS = 0xBB, OEM_COMMA = 0xBC,
                               OEM_MINUS = 0xBD, OEM_PERIOD = 0xBE, OEM_2 = 0xBF, OEM_3 = 0xC0, OEM_4 = 0xDB,
                               OEM_5 = 0xDC, OEM_6 = 0xDD, OEM_7 = 0xDE, OEM_8 = 0xDF, OEM_102 = 0xE2,
                               SNAPSHOT = 0x2C, PAUSE = 0x13;
// The scan code of the left-Ctrl press that AltGr produces.
inline constexpr std::uint32_t kAltGrCtrlScan = 0x21D;
}  // namespace vk

struct KeyInput {
  std::uint16_t vk = 0;
  std::uint32_t scan = 0;
  bool extended = false;
  bool down = false;
  bool injected_by_us = false;  // carries the hook's own injection marker
};

enum class MouseButton { Left, Right, Middle, X1, X2, Other };

struct MouseInput {
  MouseButton button = MouseButton::Left;
  bool down = false;
};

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

// The key a non-modifier input stands for; none for keys outside the table.
std::optional<Key> translate_key(std::uint16_t vk_code, std::uint32_t scan, bool extended);

}  // namespace parlavo::shortcuts
