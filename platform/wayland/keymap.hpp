#pragma once
// The user's keyboard layout as the compositor hands it to this client
// (wl_keyboard.keymap), read with xkbcommon: which key, with which
// modifiers, gives a keysym. Synthesised keys go by key code, so the code
// must come from the layout in use: "v" is another key on Dvorak.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "runtime/error.hpp"

struct xkb_context;
struct xkb_keymap;
struct wl_keyboard;
struct wl_seat;

namespace parlavo::platform::wayland {

class WaylandDisplay;

// One key and the modifier keys held with it.
struct KeyStroke {
  std::uint32_t code = 0;  // evdev code (xkb key code less 8)
  bool shift = false;
  bool level3 = false;  // AltGr
  std::uint32_t layout = 0;  // the group that gives the keysym
};

// The evdev code of V's position on a PC keyboard (KEY_V): where the us
// layout has the v.
inline constexpr std::uint32_t kVPosition = 47;

// The stroke that gives `keysym` in `keymap`, fewer modifiers first: in the
// first layout only, or in any (the first layout first).
std::optional<KeyStroke> keymap_stroke(xkb_keymap* keymap, std::uint32_t keysym, bool any_layout);

// `text` (the xkb text form of `keymap`) with one more group on the key at
// V's position that gives v and V, for a keymap none of whose layouts has a
// v; nothing when the keymap has its four groups already.
std::optional<std::string> keymap_lending_v(const std::string& text, xkb_keymap* keymap);

class KeyboardLayout {
 public:
  KeyboardLayout();
  ~KeyboardLayout();
  KeyboardLayout(const KeyboardLayout&) = delete;
  KeyboardLayout& operator=(const KeyboardLayout&) = delete;

  // Takes a keymap in the xkb text form; the last one given counts.
  Status load(std::string_view text);
  bool loaded() const;
  // The keymap as it was given (a virtual keyboard uploads it as it is).
  std::string text() const;
  // The stroke of the first layout that gives `keysym`, preferring fewer
  // modifiers; nothing when the layout cannot produce it.
  std::optional<KeyStroke> stroke(std::uint32_t keysym) const;
  // The same in any of the keymap's layouts, the first one first: the key
  // the user presses for a shortcut's letter in another layout's group.
  std::optional<KeyStroke> stroke_in_any_layout(std::uint32_t keysym) const;

 private:
  mutable std::mutex mutex_;
  xkb_context* context_;
  xkb_keymap* keymap_ = nullptr;
  std::string text_;
};

// Keeps `layout` equal to the seat keyboard's keymap. Lives as long as the
// display's dispatch thread may call it.
class SeatKeymap {
 public:
  static Result<std::unique_ptr<SeatKeymap>> bind(WaylandDisplay& display, std::shared_ptr<KeyboardLayout> layout);
  ~SeatKeymap();
  const std::shared_ptr<KeyboardLayout>& layout() const { return layout_; }

 private:
  SeatKeymap(WaylandDisplay& display, std::shared_ptr<KeyboardLayout> layout)
      : display_(display), layout_(std::move(layout)) {}
  WaylandDisplay& display_;
  std::shared_ptr<KeyboardLayout> layout_;
  wl_seat* seat_ = nullptr;
  wl_keyboard* keyboard_ = nullptr;
  friend struct SeatListeners;
};

}  // namespace parlavo::platform::wayland
