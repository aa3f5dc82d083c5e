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
};

class KeyboardLayout {
 public:
  KeyboardLayout();
  ~KeyboardLayout();
  KeyboardLayout(const KeyboardLayout&) = delete;
  KeyboardLayout& operator=(const KeyboardLayout&) = delete;

  // Takes a keymap in the xkb text form; the last one given counts.
  Status load(std::string_view text);
  bool loaded() const;
  // The stroke of the first layout that gives `keysym`, preferring fewer
  // modifiers; nothing when the layout cannot produce it.
  std::optional<KeyStroke> stroke(std::uint32_t keysym) const;

 private:
  mutable std::mutex mutex_;
  xkb_context* context_;
  xkb_keymap* keymap_ = nullptr;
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
