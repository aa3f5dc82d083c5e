#pragma once
// The default settings record and the defaults computed at read time.

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/app_settings.hpp"

namespace parlavo::settings {

// Executables whose fields correction learning never reads (lower case).
// Editors, terminals and chat programs whose fields are never read. Names
// are compared without a trailing ".exe", so "code.exe" also names the Linux
// executable `code`; the Linux programs of the same kinds follow.
inline constexpr std::array<std::string_view, 26> DEFAULT_EXCLUDED_PROCESSES = {
    "code.exe",      "code - insiders.exe", "cursor.exe",     "windowsterminal.exe", "conhost.exe",
    "slack.exe",     "ms-teams.exe",        "msteams.exe",    "teams.exe",           "notion.exe",
    "code-insiders", "codium",              "gnome-terminal-server", "konsole",     "xfce4-terminal",
    "mate-terminal", "tilix",               "lxterminal",     "qterminal",           "terminator",
    "alacritty",     "kitty",               "wezterm-gui",    "xterm",               "urxvt",
    "teams-for-linux",
};

std::vector<std::string> default_excluded_processes();

// Reads one environment variable; empty/absent gives nullptr.
using EnvLookup = std::function<const char*(const char*)>;

// The user-interface language: the first usable entry of LANGUAGE (a colon
// list), LC_ALL, LC_MESSAGES, LANG, without codeset and modifier, "_" turned
// into "-" ("de_DE.UTF-8" gives "de-DE"); "en" when none is usable.
std::string default_app_language(const EnvLookup& env);
std::string default_app_language();

// A complete record with every key at its default.
AppSettings get_default_settings();

}  // namespace parlavo::settings
