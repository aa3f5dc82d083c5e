/*
 * Plays key presses and releases to the compositor through a virtual keyboard that first gets the
 * user's own keymap. A key enters by `key_code`, `shortcut_letter` or `keysym`; under `mutex_`,
 * `ensure_keymap` compares the layout's current text with the last one used and calls `upload` if
 * it changed, then `send` passes on the key and the modifiers it leaves. `keymap_`, `state_`,
 * `down_` and `sent_mods_` together mirror what the compositor was told, so they have to change
 * together. `mutex_` is taken before the display's lock, and the display's lock must be free again
 * whenever `upload` waits for the compositor.
 */
#include "platform/wayland/virtual_keyboard.hpp"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "virtual-keyboard-unstable-v1-client-protocol.h"

namespace parlavo::platform::wayland {
namespace {

std::uint32_t now_ms() {
  using namespace std::chrono;
  // The protocol's time is 32 bits of milliseconds, so the cast wraps after 2^32 ms, about 49.7
  // days of the steady clock; it is a timestamp for ordering events, not a date.
  return static_cast<std::uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// A sealed-size memory file holding `text` and its NUL, as the compositor
// maps it.
Result<int> keymap_file(const std::string& text) {
  // The caller owns the returned descriptor and closes it; on a failed write it is closed here.
  const int fd = memfd_create("parlavo-keymap", MFD_CLOEXEC);
  if (fd < 0) return fail(std::string("memfd_create: ") + std::strerror(errno));
  // The NUL counts: a text of 3 characters makes a file of 4 bytes, the same size + 1 that
  // `upload` announces to the compositor.
  const std::size_t size = text.size() + 1;
  std::size_t written = 0;
  // `write` may take less than it was given, so the loop goes on from `written`; a signal before
  // any byte was taken (EINTR) is just tried again.
  while (written < size) {
    const ssize_t n = write(fd, text.c_str() + written, size - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      return fail(std::string("the keymap could not be written: ") + std::strerror(errno));
    }
    written += static_cast<std::size_t>(n);
  }
  return fd;
}

}  // namespace

VirtualKeyboard::VirtualKeyboard(std::shared_ptr<WaylandDisplay> display, std::shared_ptr<KeyboardLayout> layout,
                                 bool lend_v)
    : display_(std::move(display)),
      layout_(std::move(layout)),
      lend_v_(lend_v),
      context_(xkb_context_new(XKB_CONTEXT_NO_FLAGS)) {}

Result<std::shared_ptr<VirtualKeyboard>> VirtualKeyboard::open(std::shared_ptr<WaylandDisplay> display,
                                                               std::shared_ptr<KeyboardLayout> layout, bool lend_v) {
  // `display` is copied here, not moved, because it is still used below. From here on each early
  // return leaves the clean-up to the destructor, which skips whatever is still null.
  std::shared_ptr<VirtualKeyboard> out(new VirtualKeyboard(display, std::move(layout), lend_v));
  out->manager_ = static_cast<zwp_virtual_keyboard_manager_v1*>(
      display->bind("zwp_virtual_keyboard_manager_v1", &zwp_virtual_keyboard_manager_v1_interface, 1));
  if (!out->manager_) return fail("the compositor offers no virtual keyboard (zwp_virtual_keyboard_manager_v1)");
  // The seat is bound at version 1, which has no release request, so the destructor's plain
  // `wl_seat_destroy` is the matching end for it.
  out->seat_ = static_cast<wl_seat*>(display->bind("wl_seat", &wl_seat_interface, 1));
  if (!out->seat_) return fail("the compositor offers no seat");
  if (!out->context_) return fail("xkbcommon has no context");
  auto held = display->lock();
  out->keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(out->manager_, out->seat_);
  display->flush();
  return out;
}

VirtualKeyboard::~VirtualKeyboard() {
  {
    // The requests go out under the display's lock, since other threads may be using the
    // connection; the xkb objects below belong to this keyboard alone and need no lock. `display_`
    // is a shared pointer, so the connection is still there.
    auto held = display_->lock();
    if (keyboard_) zwp_virtual_keyboard_v1_destroy(keyboard_);
    if (manager_) zwp_virtual_keyboard_manager_v1_destroy(manager_);
    if (seat_) wl_seat_destroy(seat_);
    display_->flush();
  }
  if (state_) xkb_state_unref(state_);
  if (keymap_) xkb_keymap_unref(keymap_);
  if (context_) xkb_context_unref(context_);
}

// Counts a keymap as soon as it was sent, even if the wait for the compositor then failed.
int VirtualKeyboard::keymaps_uploaded() const {
  std::lock_guard lock(mutex_);
  return uploads_;
}

// Runs before every key; while the user's keymap is unchanged it costs a text comparison and
// uploads nothing.
Status VirtualKeyboard::ensure_keymap() {
  auto source = layout_->text();
  // Must come before the comparison below: `source_` and `echo_` start out empty, so an empty text
  // would match them and count as uploaded.
  if (source.empty()) return fail("the keyboard's keymap is not known yet: no key can be sent");
  // Once this keyboard is the seat's, the layout may report the keymap uploaded here instead of
  // the user's. Matching `echo_` keeps that from being taken for a new layout and uploaded again.
  if (source == source_ || source == echo_) return {};
  const auto compile = [&](const std::string& text) {
    return xkb_keymap_new_from_string(context_, text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                      XKB_KEYMAP_COMPILE_NO_FLAGS);
  };
  xkb_keymap* keymap = compile(source);
  if (!keymap) return fail("the keyboard's keymap could not be read");
  std::string text = source;
  // A v is lent only if no key gives one. If the lending text can't be made or doesn't compile,
  // the user's keymap goes up as it is, and `shortcut_letter` then reports that v has no key.
  if (lend_v_ && !keymap_stroke(keymap, XKB_KEY_v, true)) {
    if (auto lending = keymap_lending_v(source, keymap)) {
      if (xkb_keymap* lent = compile(*lending)) {
        xkb_keymap_unref(keymap);
        keymap = lent;
        text = std::move(*lending);
      }
    }
  }
  echo_.clear();
  if (text != source) {
    // The echo is xkbcommon's own rendering of the compiled keymap, not `text`, as the two can
    // differ in form. It stays empty when nothing was lent, because `source_` covers that case.
    // The string is malloc'ed, hence `free`.
    if (char* echo = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1)) {
      echo_ = echo;
      std::free(echo);
    }
  }
  if (auto done = upload(std::move(text), keymap); !done) return done;
  // Set only after success, so that a failed upload is not remembered as done.
  source_ = std::move(source);
  return {};
}

Status VirtualKeyboard::upload(std::string text, xkb_keymap* keymap) {
  auto fd = keymap_file(text);
  if (!fd) {
    // `keymap` belongs to this method from the call on, so the early return has to drop it;
    // otherwise it becomes `keymap_`.
    xkb_keymap_unref(keymap);
    return std::unexpected(fd.error());
  }
  {
    // The block ends the lock before the roundtrip below: the dispatch thread needs it to deliver
    // the answer, and would wait for it forever.
    auto held = display_->lock();
    zwp_virtual_keyboard_v1_keymap(keyboard_, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, *fd,
                                   static_cast<std::uint32_t>(text.size() + 1));
    display_->flush();
  }
  // libwayland duplicates a descriptor when it queues the request, so this copy can be closed
  // whether or not the flush has sent it.
  close(*fd);
  if (state_) xkb_state_unref(state_);
  if (keymap_) xkb_keymap_unref(keymap_);
  keymap_ = keymap;
  state_ = xkb_state_new(keymap_);
  // The compositor keeps the keys held across a new keymap; so does the
  // state the modifiers are read from.
  for (const auto code : down_) xkb_state_update_key(state_, code + 8, XKB_KEY_DOWN);
  // The modifiers are counted from zero again with the new state, so the next `send` compares with
  // that and not with values from the old keymap.
  std::memset(sent_mods_, 0, sizeof sent_mods_);
  if (!down_.empty()) {
    // A modifier held across the change (the Ctrl of Ctrl+V) is said again.
    const std::uint32_t mods[4] = {xkb_state_serialize_mods(state_, XKB_STATE_MODS_DEPRESSED),
                                   xkb_state_serialize_mods(state_, XKB_STATE_MODS_LATCHED),
                                   xkb_state_serialize_mods(state_, XKB_STATE_MODS_LOCKED),
                                   xkb_state_serialize_layout(state_, XKB_STATE_LAYOUT_EFFECTIVE)};
    auto held = display_->lock();
    zwp_virtual_keyboard_v1_modifiers(keyboard_, mods[0], mods[1], mods[2], mods[3]);
    std::memcpy(sent_mods_, mods, sizeof mods);
    display_->flush();
  }
  ++uploads_;
  uploaded_ = std::move(text);
  // The compositor has the keymap before the next key goes.
  return display_->roundtrip();
}

// Xkb keycodes are evdev codes plus 8: V is 47 here and 55 in `state_`. Protocol requests take the
// evdev code unchanged.
Status VirtualKeyboard::send(std::uint32_t code, bool press, std::optional<std::uint32_t> layout) {
  if (!state_) return fail("no keymap was uploaded");
  xkb_state_update_key(state_, code + 8, press ? XKB_KEY_DOWN : XKB_KEY_UP);
  // Erasing before adding keeps one entry per code, so a press repeated without a release is not
  // replayed twice after a new keymap.
  std::erase(down_, code);
  if (press) down_.push_back(code);
  const std::uint32_t mods[4] = {xkb_state_serialize_mods(state_, XKB_STATE_MODS_DEPRESSED),
                                 xkb_state_serialize_mods(state_, XKB_STATE_MODS_LATCHED),
                                 xkb_state_serialize_mods(state_, XKB_STATE_MODS_LOCKED),
                                 xkb_state_serialize_layout(state_, XKB_STATE_LAYOUT_EFFECTIVE)};
  auto held = display_->lock();
  // Sends the four values only if they differ from the last ones sent, so a plain letter costs no
  // extra request.
  const auto send_mods = [&](const std::uint32_t (&wanted)[4]) {
    if (std::memcmp(wanted, sent_mods_, sizeof wanted) == 0) return;
    zwp_virtual_keyboard_v1_modifiers(keyboard_, wanted[0], wanted[1], wanted[2], wanted[3]);
    std::memcpy(sent_mods_, wanted, sizeof wanted);
  };
  // A key read in another group: that group before its press, the
  // keyboard's own again after its release.
  if (layout && press) {
    const std::uint32_t in_layout[4] = {mods[0], mods[1], mods[2], *layout};
    send_mods(in_layout);
  }
  zwp_virtual_keyboard_v1_key(keyboard_, now_ms(), code,
                              press ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
  // Example with Ctrl as mask 4, the user's group 0 and v in group 1. Ctrl down sends the key,
  // then {4,0,0,0}. V down sends {4,0,0,1}, then the key, and skips this line so the group stays
  // for the press. V up sends the key, then {4,0,0,0} here.
  if (!(layout && press)) send_mods(mods);
  display_->flush();
  return {};
}

Status VirtualKeyboard::key_code(std::uint32_t code, bool press) {
  std::lock_guard lock(mutex_);
  if (auto ready = ensure_keymap(); !ready) return ready;
  return send(code, press);
}

Status VirtualKeyboard::shortcut_letter(std::uint32_t keysym, bool press) {
  std::lock_guard lock(mutex_);
  if (auto ready = ensure_keymap(); !ready) return ready;
  // Looks in the uploaded keymap, not in `layout_`, because a lent v exists only there; the keymap
  // must therefore be ensured first.
  const auto stroke = keymap_stroke(keymap_, keysym, true);
  if (!stroke) return fail(std::string("the keyboard layout has no key for ") + (keysym == XKB_KEY_v ? "v" : "the key"));
  return send(stroke->code, press, stroke->layout);
}

Status VirtualKeyboard::keysym(std::uint32_t keysym, bool press) {
  // Asks the user's layout, so a lent v is not found here. `mutex_` is not taken, as `key_code`
  // takes it and it is not recursive.
  const auto stroke = layout_->stroke(keysym);
  if (!stroke) {
    const char* name = keysym == XKB_KEY_v ? "v" : "the key";
    return fail(std::string("the keyboard layout has no key for ") + name);
  }
  return key_code(stroke->code, press);
}

}  // namespace parlavo::platform::wayland
