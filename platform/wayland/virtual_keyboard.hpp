#pragma once
// Simulated keys on a wlroots compositor (sway and its kin) through
// zwp_virtual_keyboard_v1: a keyboard of this client's own on the seat. The
// compositor knows nothing of its keys but the keymap the client uploads,
// so it gets the user's exact keymap (the one this client's own
// wl_keyboard was handed; one without a Latin v gets a group that has it,
// see shortcut_letter), again whenever that changes, and the modifier
// state each key leaves, by the protocol's `modifiers` request: the
// compositor does not work it out from the keys, and a Ctrl+V whose Ctrl
// came only as a key reaches the target as a plain v.
//
// The keyboard waits for the compositor to have taken each keymap before
// the next key: then a new keyboard's first key arrives (20 of 20 on sway
// 1.7, `SwayPlatform.TheFirstKeyOfANewKeyboardArrives`), and no throw-away
// key is sent ahead of it.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/wayland/keymap.hpp"
#include "platform/wayland/layout_keys.hpp"
#include "platform/wayland/wayland_display.hpp"

struct wl_seat;
struct xkb_context;
struct xkb_keymap;
struct xkb_state;
struct zwp_virtual_keyboard_manager_v1;
struct zwp_virtual_keyboard_v1;

namespace parlavo::platform::wayland {

class VirtualKeyboard final : public KeysymKeyboard {
 public:
  // An error when the compositor offers no virtual keyboards. Without
  // `lend_v` the keymap goes up exactly as the layout has it (a keyboard that
  // plays the user's own).
  static Result<std::shared_ptr<VirtualKeyboard>> open(std::shared_ptr<WaylandDisplay> display,
                                                       std::shared_ptr<KeyboardLayout> layout, bool lend_v = true);
  ~VirtualKeyboard() override;
  VirtualKeyboard(const VirtualKeyboard&) = delete;
  VirtualKeyboard& operator=(const VirtualKeyboard&) = delete;

  Status keysym(std::uint32_t keysym, bool press) override;
  // The letter's key in whichever group of the uploaded keymap has it, that
  // group selected for the key alone. A keymap none of whose layouts has a
  // v goes up with one more group that has it at V's position, which only
  // this key ever selects: Qt takes Ctrl+V only as a v, Chromium only at
  // that key, and both take it so; every other key is as the user's layout
  // has it.
  Status shortcut_letter(std::uint32_t keysym, bool press) override;
  // Press or release one key by evdev code.
  Status key_code(std::uint32_t code, bool press);
  const KeyboardLayout& layout() const override { return *layout_; }
  // How many keymaps were uploaded so far (a test reads it).
  int keymaps_uploaded() const;

 private:
  VirtualKeyboard(std::shared_ptr<WaylandDisplay> display, std::shared_ptr<KeyboardLayout> layout, bool lend_v);
  // With mutex_ held.
  Status ensure_keymap();
  // Uploads `text` (compiled as `keymap`, which it takes) and waits until the
  // compositor has it; the keys held stay held in the new state.
  Status upload(std::string text, xkb_keymap* keymap);
  // `layout`: the group the key is read in, for this key alone.
  Status send(std::uint32_t code, bool press, std::optional<std::uint32_t> layout = std::nullopt);

  std::shared_ptr<WaylandDisplay> display_;
  std::shared_ptr<KeyboardLayout> layout_;
  bool lend_v_;
  zwp_virtual_keyboard_manager_v1* manager_ = nullptr;
  wl_seat* seat_ = nullptr;
  zwp_virtual_keyboard_v1* keyboard_ = nullptr;

  mutable std::mutex mutex_;
  std::string source_;    // the user's keymap text the upload was made from
  std::string uploaded_;  // the keymap text the compositor has
  // The uploaded keymap as the compositor hands it back to this client while
  // this keyboard is the seat's: not the user's when a v was lent.
  std::string echo_;
  std::vector<std::uint32_t> down_;  // evdev codes held now
  int uploads_ = 0;
  xkb_context* context_ = nullptr;
  xkb_keymap* keymap_ = nullptr;  // `uploaded_`, for the modifier state
  xkb_state* state_ = nullptr;
  std::uint32_t sent_mods_[4] = {0, 0, 0, 0};  // depressed, latched, locked, group
};

}  // namespace parlavo::platform::wayland
