#pragma once
// The keyboard as a platform's low-level input hook reports it: modifier
// sets with a left and a right bit per family, the key enumeration, the
// inputs in Windows-style virtual-key and scan codes (so one table of the
// hook's decisions serves every platform adapter, each converting its own
// codes first), and the hook's interface.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "runtime/error.hpp"

namespace parlavo::platform {

using Modifiers = std::uint32_t;

namespace mods {
inline constexpr Modifiers SUPER_LEFT = 0x1;
inline constexpr Modifiers SHIFT_LEFT = 0x2;
inline constexpr Modifiers CTRL_LEFT = 0x4;
inline constexpr Modifiers ALT_LEFT = 0x8;
inline constexpr Modifiers FN = 0x10;
inline constexpr Modifiers SUPER_RIGHT = 0x20;
inline constexpr Modifiers SHIFT_RIGHT = 0x40;
inline constexpr Modifiers CTRL_RIGHT = 0x80;
inline constexpr Modifiers ALT_RIGHT = 0x100;
// A family written without a side: either key.
inline constexpr Modifiers SUPER = SUPER_LEFT | SUPER_RIGHT;
inline constexpr Modifiers SHIFT = SHIFT_LEFT | SHIFT_RIGHT;
inline constexpr Modifiers CTRL = CTRL_LEFT | CTRL_RIGHT;
inline constexpr Modifiers ALT = ALT_LEFT | ALT_RIGHT;
// Both Super keys and both Alt keys: the keys a lone release of which opens
// a menu on some desktops.
inline constexpr Modifiers MENU_MODIFIERS = SUPER | ALT;
}  // namespace mods

// 123 keys numbered 0..122; see key_display_name for the names.
enum class Key : std::uint8_t {
  A = 0, Z = 25,
  Digit0 = 26, Digit9 = 35,
  PlayPause = 36, Stop, PrevTrack, NextTrack,
  F1 = 40, F24 = 63,
  Space = 64, Return, Tab, Escape,
  Delete,         // the Backspace key
  ForwardDelete,  // the Delete key
  Insert, Home, End, PageUp, PageDown,
  Left, Right, Up, Down,
  Minus, Equal, LeftBracket, RightBracket, Backslash, Semicolon, Quote, Comma, Period, Slash, Grave,
  Section, Yen, JisUnderscore, Eisu, Kana,
  Keypad0 = 95, Keypad9 = 104,
  KeypadDecimal, KeypadMultiply, KeypadPlus, KeypadClear, KeypadDivide, KeypadEnter, KeypadMinus,
  KeypadEquals, KeypadComma,
  CapsLock, ScrollLock, NumLock, Dictation,
  MouseLeft, MouseRight, MouseMiddle, MouseX1, MouseX2,
};
inline constexpr int kKeyCount = 123;

constexpr Key key_at(int number) { return static_cast<Key>(number); }
constexpr Key letter(char c) { return key_at(c - 'a'); }
constexpr Key digit(int d) { return key_at(static_cast<int>(Key::Digit0) + d); }
constexpr Key function_key(int n) { return key_at(static_cast<int>(Key::F1) + n - 1); }
constexpr Key keypad_digit(int d) { return key_at(static_cast<int>(Key::Keypad0) + d); }

// Modifiers with a key, or modifiers alone: what a hook keeps from the
// application in front.
struct KeyCombination {
  Modifiers modifiers = 0;
  std::optional<Key> key;

  bool operator==(const KeyCombination&) const = default;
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

// The key a non-modifier input stands for; none for keys outside the table.
std::optional<Key> translate_key(std::uint16_t vk_code, std::uint32_t scan, bool extended);

// What a platform hook calls, always on its own thread (the hook thread).
struct HookCallbacks {
  std::function<void(const KeyInput&)> key;
  std::function<void(const MouseInput&)> mouse;
  // The session was locked, unlocked or resumed: held keys may have changed
  // unseen.
  std::function<void()> session_changed;
  // The hook has stopped for good (its connection was lost).
  std::function<void()> ended;
};

// A platform's low-level input source.
class InputHook {
 public:
  virtual ~InputHook() = default;
  // The modifier keys physically held now; from any thread.
  virtual Modifiers physical_modifiers() = 0;
  // Keeps the input of these combinations from other applications.
  virtual void set_blocked(std::vector<KeyCombination> pairs) = 0;
};

using InputHookFactory = std::function<Result<std::unique_ptr<InputHook>>(HookCallbacks)>;

}  // namespace parlavo::platform
