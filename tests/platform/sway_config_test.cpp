// The dictation key read from sway's configuration text: the README's
// lines, the forms a user's own configuration takes (variables, included
// files, blocks, other modes, a tap binding) and configurations that bind
// no key to the dictation.

#include <gtest/gtest.h>

#include <map>

#include "platform/sway/sway_config.hpp"

namespace parlavo::platform::sway {
namespace {

// What an include line may reach, keyed by the pattern exactly as the configuration writes it: the
// star and the tilde are plain characters here, so a pattern expanded before the lookup would find
// nothing. The loop entry includes itself ahead of its binding, so the reader must both stop the
// recursion and go on to the next line to find ctrl+f9.
const std::map<std::string, std::string> kFiles = {
    {"/etc/sway/config.d/*", "set $mod Mod4\n"},
    {"~/.config/sway/parlavo", "bindsym --no-repeat $mod+d exec parlavo --toggle-transcription\n"},
    {"loop", "include loop\nbindsym Ctrl+F9 exec parlavo --toggle-transcription\n"},
};

std::vector<std::string> files(const std::string& pattern) {
  const auto found = kFiles.find(pattern);
  // An unknown pattern is no error, just no texts to include.
  if (found == kFiles.end()) return {};
  return {found->second};
}

TEST(SwayConfig, TheDictationKeyIsTheOneBoundToTheToggleInTheDefaultMode) {
  struct Case {
    const char* what;
    const char* config;
    // The flag beside the key is true when a press and a release binding both run the toggle,
    // false for a press alone; nullopt means that no key counts.
    std::optional<DictationKey> expected;
  };
  // Two cases hinge on detail. With $mod as Mod4 and $modkey as Mod1, replacing the shorter name
  // first would turn $modkey into Mod4key, so alt+shift+enter proves the longer name wins.
  // Shift+Ctrl+d pairs with the release of Control+Shift+d, and the result keeps the press line's
  // order, shift+ctrl+d.
  const Case cases[] = {
      {"the README's lines: held", R"(# Parlavo: hold Ctrl+Space to dictate; Esc cancels while it is held.
bindsym --no-repeat Ctrl+space exec parlavo --toggle-transcription; mode parlavo
bindsym --no-repeat --release Ctrl+space exec parlavo --toggle-transcription; mode default
mode parlavo {
    bindsym Escape exec parlavo --cancel; mode default
    bindsym Ctrl+Escape exec parlavo --cancel; mode default
}
)",
       DictationKey{"ctrl+space", true}},
      {"a press alone is a tap; variables and a full path",
       "set $mod Mod4\nset $modkey Mod1\nbindsym $modkey+Shift+Return exec /usr/local/bin/parlavo --toggle-transcription\n",
       DictationKey{"alt+shift+enter", false}},
      {"the release matched whatever the modifiers' order",
       "bindsym Shift+Ctrl+d exec --no-startup-id parlavo --toggle-transcription\n"
       "bindsym --release Control+Shift+d exec \"parlavo --toggle-transcription\"\n",
       DictationKey{"shift+ctrl+d", true}},
      {"a block of bindings and a continued line", "bindsym {\n  Mod4+F5 \\\n    exec parlavo --toggle-transcription\n}\n",
       DictationKey{"super+f5", false}},
      {"included files and the variables they set",
       "include /etc/sway/config.d/*\ninclude ~/.config/sway/parlavo\n", DictationKey{"super+d", false}},
      {"an include loop ends", "include loop\n", DictationKey{"ctrl+f9", false}},
      {"a modifier-only binding", "bindsym Ctrl+Super_L exec parlavo --toggle-transcription; mode parlavo\n"
                                  "bindsym --release Ctrl+Super_L exec parlavo --toggle-transcription\n",
       DictationKey{"ctrl+super", true}},
      {"only other modes, other commands and key codes bind it",
       "mode resize {\n  bindsym Ctrl+space exec parlavo --toggle-transcription\n}\n"
       "bindsym Ctrl+space exec parlavo --cancel\n"
       "bindsym Ctrl+t exec parlavo-helper --toggle-transcription\n"
       "# bindsym Ctrl+x exec parlavo --toggle-transcription\n"
       "bindcode 65 exec parlavo --toggle-transcription\n",
       std::nullopt},
      {"an empty configuration", "", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dictation_key_in(c.config, files), c.expected) << c.what;
  }
}

TEST(SwayConfig, SwaysKeyNamesBecomeTheBindingsNotation) {
  EXPECT_EQ(binding_notation("Mod4+Shift+Return"), "super+shift+enter");
  EXPECT_EQ(binding_notation("CTRL+Prior"), "ctrl+pageup");
  // A key without a translation keeps its spelling and capitals, while the modifier CTRL above is
  // lowered.
  EXPECT_EQ(binding_notation("XF86AudioMicMute"), "XF86AudioMicMute");
}

}  // namespace
}  // namespace parlavo::platform::sway
