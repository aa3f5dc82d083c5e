// The key of a shortcut's letter in the user's keymap: the v of Ctrl+V in
// whichever layout has it (Dvorak's own key, the English group beside a
// Russian one), and for a keymap without one, a group lent at V's position
// that leaves every other key as the layouts have it.

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/wayland/keymap.hpp"

namespace parlavo::platform::wayland {
namespace {

struct Keymap {
  explicit Keymap(const char* layout, const char* variant = "") {
    const xkb_rule_names names{"evdev", "pc105", layout, variant, ""};
    keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap) return;
    char* printed = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
    text = printed;
    std::free(printed);
  }
  explicit Keymap(const std::string& from_text) {
    keymap = xkb_keymap_new_from_string(context, from_text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                        XKB_KEYMAP_COMPILE_NO_FLAGS);
    text = from_text;
  }
  ~Keymap() {
    if (keymap) xkb_keymap_unref(keymap);
    xkb_context_unref(context);
  }
  std::uint32_t sym(std::uint32_t code, std::uint32_t layout) const {
    const xkb_keysym_t* syms = nullptr;
    return xkb_keymap_key_get_syms_by_level(keymap, code + 8, layout, 0, &syms) == 1 ? syms[0] : 0;
  }
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  xkb_keymap* keymap = nullptr;
  std::string text;
};

TEST(KeymapLetter, TheVOfAShortcutIsTheKeyOfAnyLayoutThatHasIt) {
  struct Case {
    const char* layout;
    const char* variant;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> v;  // code and layout
  };
  const Case cases[] = {
      {"us", "", std::pair{47u, 0u}},
      {"de", "", std::pair{47u, 0u}},
      {"us", "dvorak", std::pair{52u, 0u}},
      {"ru,us", "", std::pair{47u, 1u}},
      {"us,ru", "", std::pair{47u, 0u}},
      {"ru", "", std::nullopt},
      {"gr", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.layout) + ":" + c.variant);
    Keymap map(c.layout, c.variant);
    ASSERT_NE(map.keymap, nullptr);
    const auto stroke = keymap_stroke(map.keymap, XKB_KEY_v, true);
    EXPECT_EQ(stroke ? std::optional(std::pair{stroke->code, stroke->layout}) : std::nullopt, c.v);
    // Typing stays in the first layout.
    if (c.v && c.v->second > 0) EXPECT_FALSE(keymap_stroke(map.keymap, XKB_KEY_v, false));
  }
}

TEST(KeymapLetter, AKeymapWithoutVGetsItAtVsPositionInAGroupOfItsOwn) {
  for (const char* layout : {"ru", "gr", "il", "ru,ua"}) {
    SCOPED_TRACE(layout);
    Keymap user(layout);
    ASSERT_NE(user.keymap, nullptr);
    const auto layouts = xkb_keymap_num_layouts(user.keymap);
    const auto text = keymap_lending_v(user.text, user.keymap);
    ASSERT_TRUE(text);
    Keymap lent(*text);
    ASSERT_NE(lent.keymap, nullptr) << "the keymap with the v does not compile";
    ASSERT_EQ(xkb_keymap_num_layouts(lent.keymap), layouts + 1);
    const auto stroke = keymap_stroke(lent.keymap, XKB_KEY_v, true);
    ASSERT_TRUE(stroke);
    EXPECT_EQ(stroke->code, kVPosition);
    EXPECT_EQ(stroke->layout, layouts);
    // The user's own groups are as they were, V's key too.
    for (std::uint32_t group = 0; group < layouts; ++group) {
      for (std::uint32_t code : {30u, 46u, kVPosition}) EXPECT_EQ(lent.sym(code, group), user.sym(code, group));
    }
  }
  Keymap full("ru,ua,gr,il");
  EXPECT_FALSE(keymap_lending_v(full.text, full.keymap)) << "a keymap has four groups at most";
}

}  // namespace
}  // namespace parlavo::platform::wayland
