/*
 * Parses the keyboard layout the compositor sends with xkbcommon and works out which key and
 * modifiers give a keysym. SeatListeners takes a keyboard from the seat, maps the keymap's file
 * descriptor into memory and passes the text to KeyboardLayout::load. KeyboardLayout swaps the
 * compiled keymap and its text under one mutex, which its lookups also take, because load may free
 * the keymap they search. keymap_stroke and keymap_lending_v take no lock, so their caller must
 * keep the keymap alive.
 */
#include "platform/wayland/keymap.hpp"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include "platform/wayland/wayland_display.hpp"

namespace parlavo::platform::wayland {

KeyboardLayout::KeyboardLayout() : context_(xkb_context_new(XKB_CONTEXT_NO_FLAGS)) {}

KeyboardLayout::~KeyboardLayout() {
  if (keymap_) xkb_keymap_unref(keymap_);
  if (context_) xkb_context_unref(context_);
}

// Compiling happens before the lock is taken, so lookups wait only for the swap. A text that does
// not compile leaves the earlier keymap and text in place.
Status KeyboardLayout::load(std::string_view text) {
  if (!context_) return fail("xkbcommon has no context");
  xkb_keymap* keymap = xkb_keymap_new_from_buffer(context_, text.data(), text.size(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                                  XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (!keymap) return fail("the keyboard's keymap could not be read");
  std::lock_guard lock(mutex_);
  if (keymap_) xkb_keymap_unref(keymap_);
  keymap_ = keymap;
  text_ = std::string(text);
  return {};
}

std::string KeyboardLayout::text() const {
  std::lock_guard lock(mutex_);
  return text_;
}


bool KeyboardLayout::loaded() const {
  std::lock_guard lock(mutex_);
  return keymap_ != nullptr;
}

// Searches one layout completely before the next, so a match in an earlier layout wins even if a
// later one needs fewer modifiers. A null keymap gives nothing, which covers lookups before the
// first load.
std::optional<KeyStroke> keymap_stroke(xkb_keymap* keymap, std::uint32_t keysym, bool any_layout) {
  if (!keymap) return std::nullopt;
  const xkb_mod_index_t shift = xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_SHIFT);
  const xkb_mod_index_t level3 = xkb_keymap_mod_get_index(keymap, "Mod5");
  // A modifier the keymap lacks adds no bit; shifting by XKB_MOD_INVALID would be undefined.
  const xkb_mod_mask_t known =
      (shift != XKB_MOD_INVALID ? 1u << shift : 0) | (level3 != XKB_MOD_INVALID ? 1u << level3 : 0);
  const auto min = xkb_keymap_min_keycode(keymap);
  const auto max = xkb_keymap_max_keycode(keymap);
  const xkb_layout_index_t layouts = any_layout ? xkb_keymap_num_layouts(keymap) : 1;
  for (xkb_layout_index_t layout = 0; layout < layouts; ++layout) {
    std::optional<KeyStroke> best;
    int best_cost = 99;
    // A stroke of cost 0 cannot be beaten, so the search of this layout ends there.
    for (xkb_keycode_t key = min; key <= max && best_cost > 0; ++key) {
      // A key of fewer groups than `layout` is not the key of that group.
      if (layout >= xkb_keymap_num_layouts_for_key(keymap, key)) continue;
      const auto levels = xkb_keymap_num_levels_for_key(keymap, key, layout);
      for (xkb_level_index_t level = 0; level < levels; ++level) {
        const xkb_keysym_t* syms = nullptr;
        const int count = xkb_keymap_key_get_syms_by_level(keymap, key, layout, level, &syms);
        // A level that gives several keysyms at once would type more than the one wanted.
        if (count != 1 || syms[0] != keysym) continue;
        xkb_mod_mask_t masks[8];
        // One level can have several modifier masks, such as Shift or Lock for a capital letter;
        // the Lock mask is then skipped as outside `known`.
        const auto n = xkb_keymap_key_get_mods_for_level(keymap, key, layout, level, masks, 8);
        for (std::size_t i = 0; i < n; ++i) {
          const xkb_mod_mask_t mask = masks[i];
          if (mask & ~known) continue;
          KeyStroke candidate{key - 8, shift != XKB_MOD_INVALID && (mask & (1u << shift)),
                              level3 != XKB_MOD_INVALID && (mask & (1u << level3)), layout};
          // Costs are 0 for a bare key, 1 for Shift, 2 for level3 and 3 for both. The strict
          // comparison leaves a tie with the lower key code.
          const int cost = int(candidate.shift) + 2 * int(candidate.level3);
          if (cost < best_cost) {
            best = candidate;
            best_cost = cost;
          }
        }
      }
    }
    if (best) return best;
  }
  return std::nullopt;
}

// Works on the text form and does not compile the result. `keymap` must not be null and should be
// the one compiled from `text`, since it supplies the group count and the key's name.
std::optional<std::string> keymap_lending_v(const std::string& text, xkb_keymap* keymap) {
  const xkb_layout_index_t layouts = xkb_keymap_num_layouts(keymap);
  if (layouts >= 4) return std::nullopt;
  const char* name = xkb_keymap_key_get_name(keymap, kVPosition + 8);
  if (!name) return std::nullopt;
  // The key's entry in xkb_symbols ("key <AB04> { ... };") gets a group
  // after the keymap's last.
  const auto symbols = text.find("xkb_symbols");
  if (symbols == std::string::npos) return std::nullopt;
  // Searching from the symbols section on keeps a match in an earlier section from being taken.
  const auto entry = text.find("key <" + std::string(name) + ">", symbols);
  if (entry == std::string::npos) return std::nullopt;
  const auto end = text.find("};", entry);
  if (end == std::string::npos) return std::nullopt;
  std::string out = text;
  // The group goes in just before the entry's closing brace. With two layouts the text gains ",
  // symbols[Group3]= [ v, V ] ", the comma joining it to what the entry already holds.
  out.insert(end, ", symbols[Group" + std::to_string(layouts + 1) + "]= [ v, V ] ");
  return out;
}

std::optional<KeyStroke> KeyboardLayout::stroke(std::uint32_t keysym) const {
  std::lock_guard lock(mutex_);
  return keymap_stroke(keymap_, keysym, false);
}

std::optional<KeyStroke> KeyboardLayout::stroke_in_any_layout(std::uint32_t keysym) const {
  std::lock_guard lock(mutex_);
  return keymap_stroke(keymap_, keysym, true);
}

// The C callbacks for the seat and its keyboard; `data` is the SeatKeymap that registered them.
struct SeatListeners {
  static void keymap(void* data, wl_keyboard*, std::uint32_t format, int fd, std::uint32_t size) {
    auto* self = static_cast<SeatKeymap*>(data);
    if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0) {
      void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
      if (mapped != MAP_FAILED) {
        // The text ends with its NUL.
        std::string_view text(static_cast<const char*>(mapped), size);
        if (!text.empty() && text.back() == '\0') text.remove_suffix(1);
        (void)self->layout_->load(text);
        // load has copied the text by now, so nothing refers to the mapping any more.
        munmap(mapped, size);
      }
    }
    // The descriptor belongs to the receiver, so it is closed on every path, including a format
    // that is not read.
    close(fd);
  }
  // libwayland aborts on an event whose handler is null, so ignored events need empty functions
  // too.
  static void enter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {}
  static void leave(void*, wl_keyboard*, std::uint32_t, wl_surface*) {}
  static void key(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
  static void modifiers(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                        std::uint32_t) {}
  static void repeat_info(void*, wl_keyboard*, std::int32_t, std::int32_t) {}
  static constexpr wl_keyboard_listener keyboard{keymap, enter, leave, key, modifiers, repeat_info};

  static void capabilities(void* data, wl_seat* seat, std::uint32_t caps) {
    auto* self = static_cast<SeatKeymap*>(data);
    // Capabilities can be announced again; the check keeps a second keyboard from replacing the
    // first.
    if ((caps & WL_SEAT_CAPABILITY_KEYBOARD) && !self->keyboard_) {
      self->keyboard_ = wl_seat_get_keyboard(seat);
      wl_keyboard_add_listener(self->keyboard_, &keyboard, self);
    }
  }
  static void name(void*, wl_seat*, const char*) {}
  static constexpr wl_seat_listener seat{capabilities, name};
};

Result<std::unique_ptr<SeatKeymap>> SeatKeymap::bind(WaylandDisplay& display, std::shared_ptr<KeyboardLayout> layout) {
  std::unique_ptr<SeatKeymap> out(new SeatKeymap(display, std::move(layout)));
  out->seat_ = static_cast<wl_seat*>(display.bind("wl_seat", &wl_seat_interface, 5));
  if (!out->seat_) return fail("the compositor offers no seat");
  {
    auto held = display.lock();
    wl_seat_add_listener(out->seat_, &SeatListeners::seat, out.get());
  }
  // The capabilities, then the keymap they lead to.
  if (auto done = display.roundtrip(); !done) return std::unexpected(done.error());
  // The keyboard is requested while the first roundtrip is handled, so its keymap needs another. A
  // seat without a keyboard is no error: the layout just stays unloaded.
  if (auto done = display.roundtrip(); !done) return std::unexpected(done.error());
  return out;
}

SeatKeymap::~SeatKeymap() {
  auto held = display_.lock();
  // Both were bound at version 5 or below: release where the compositor
  // has the request, else forget the proxies.
  const auto version = seat_ ? wl_proxy_get_version(reinterpret_cast<wl_proxy*>(seat_)) : 0;
  // The keyboard has its seat's version, so one number decides both. At version 4, for example,
  // the keyboard is released but the seat proxy is only destroyed.
  if (keyboard_) version >= WL_KEYBOARD_RELEASE_SINCE_VERSION ? wl_keyboard_release(keyboard_) : wl_keyboard_destroy(keyboard_);
  if (seat_) version >= WL_SEAT_RELEASE_SINCE_VERSION ? wl_seat_release(seat_) : wl_seat_destroy(seat_);
  display_.flush();
}

}  // namespace parlavo::platform::wayland
