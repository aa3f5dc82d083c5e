#include "framework/desktop/shortcut.hpp"

#include <X11/keysym.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <utility>
#include <vector>

namespace parlavo::fw {

namespace {

struct KeyName {
  std::string code;
  unsigned long keysym;
};

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

const std::vector<KeyName>& key_names() {
  static const std::vector<KeyName> names = [] {
    std::vector<KeyName> v;
    for (char c = 'A'; c <= 'Z'; ++c) v.push_back({std::string("Key") + c, XK_a + static_cast<unsigned long>(c - 'A')});
    for (char c = '0'; c <= '9'; ++c) {
      v.push_back({std::string("Digit") + c, XK_0 + static_cast<unsigned long>(c - '0')});
      v.push_back({std::string("Numpad") + c, XK_KP_0 + static_cast<unsigned long>(c - '0')});
    }
    for (int f = 1; f <= 24; ++f) v.push_back({fmt::format("F{}", f), XK_F1 + static_cast<unsigned long>(f - 1)});
    const std::array<KeyName, 40> named{{
        {"Space", XK_space},
        {"Enter", XK_Return},
        {"Escape", XK_Escape},
        {"Tab", XK_Tab},
        {"Backspace", XK_BackSpace},
        {"Delete", XK_Delete},
        {"Insert", XK_Insert},
        {"Home", XK_Home},
        {"End", XK_End},
        {"PageUp", XK_Page_Up},
        {"PageDown", XK_Page_Down},
        {"ArrowUp", XK_Up},
        {"ArrowDown", XK_Down},
        {"ArrowLeft", XK_Left},
        {"ArrowRight", XK_Right},
        {"Minus", XK_minus},
        {"Equal", XK_equal},
        {"BracketLeft", XK_bracketleft},
        {"BracketRight", XK_bracketright},
        {"Backslash", XK_backslash},
        {"Semicolon", XK_semicolon},
        {"Quote", XK_apostrophe},
        {"Backquote", XK_grave},
        {"Comma", XK_comma},
        {"Period", XK_period},
        {"Slash", XK_slash},
        {"CapsLock", XK_Caps_Lock},
        {"PrintScreen", XK_Print},
        {"ScrollLock", XK_Scroll_Lock},
        {"Pause", XK_Pause},
        {"NumLock", XK_Num_Lock},
        {"ContextMenu", XK_Menu},
        {"NumpadAdd", XK_KP_Add},
        {"NumpadSubtract", XK_KP_Subtract},
        {"NumpadMultiply", XK_KP_Multiply},
        {"NumpadDivide", XK_KP_Divide},
        {"NumpadDecimal", XK_KP_Decimal},
        {"NumpadEnter", XK_KP_Enter},
        {"NumpadEqual", XK_KP_Equal},
        {"IntlBackslash", XK_less},
    }};
    v.insert(v.end(), named.begin(), named.end());
    return v;
  }();
  return names;
}

// Lower-case names of the settings that are not a code name in lower case.
const std::vector<std::pair<std::string_view, std::string_view>>& aliases() {
  static const std::vector<std::pair<std::string_view, std::string_view>> table{
      {"esc", "Escape"},    {"return", "Enter"},     {"del", "Delete"},     {"ins", "Insert"},
      {"up", "ArrowUp"},    {"down", "ArrowDown"},   {"left", "ArrowLeft"}, {"right", "ArrowRight"},
      {"pgup", "PageUp"},   {"pgdn", "PageDown"},    {"-", "Minus"},        {"=", "Equal"},
      {"[", "BracketLeft"}, {"]", "BracketRight"},   {"\\", "Backslash"},   {";", "Semicolon"},
      {"'", "Quote"},       {"`", "Backquote"},      {",", "Comma"},        {".", "Period"},
      {"/", "Slash"},       {"menu", "ContextMenu"},
  };
  return table;
}

std::optional<KeyName> find_key(std::string_view piece) {
  auto name = lower(piece);
  for (const auto& [alias, code] : aliases()) {
    if (name == alias) name = lower(code);
  }
  if (name.size() == 1 && std::isalpha(static_cast<unsigned char>(name[0]))) name = "key" + name;
  if (name.size() == 1 && std::isdigit(static_cast<unsigned char>(name[0]))) name = "digit" + name;
  for (const auto& key : key_names()) {
    if (lower(key.code) == name) return key;
  }
  return std::nullopt;
}

std::optional<std::uint8_t> find_modifier(std::string_view piece) {
  const auto name = lower(piece);
  if (name == "shift") return Shortcut::Shift;
  if (name == "ctrl" || name == "control") return Shortcut::Control;
  if (name == "alt" || name == "option") return Shortcut::Alt;
  if (name == "super" || name == "meta" || name == "cmd" || name == "command" || name == "win" || name == "windows") {
    return Shortcut::Super;
  }
  return std::nullopt;
}

}  // namespace

std::uint32_t Shortcut::id() const {
  // FNV-1a over the text form: stable across runs and processes.
  std::uint32_t hash = 2166136261u;
  for (const unsigned char c : text()) hash = (hash ^ c) * 16777619u;
  return hash;
}

std::string Shortcut::text() const {
  std::string out;
  if (mods & Shift) out += "shift+";
  if (mods & Control) out += "control+";
  if (mods & Alt) out += "alt+";
  if (mods & Super) out += "super+";
  return out + code;
}

Result<Shortcut> parse_shortcut(std::string_view text) {
  Shortcut shortcut;
  bool have_key = false;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto end = std::min(text.find('+', start), text.size());
    const auto piece = trim(text.substr(start, end - start));
    start = end + 1;
    if (piece.empty()) return fail(fmt::format("empty key in '{}'", text));
    if (const auto mod = find_modifier(piece)) {
      shortcut.mods |= *mod;
      continue;
    }
    const auto key = find_key(piece);
    if (!key) return fail(fmt::format("unknown key '{}'", piece));
    if (have_key) return fail(fmt::format("more than one key in '{}'", text));
    shortcut.code = key->code;
    shortcut.keysym = key->keysym;
    have_key = true;
  }
  if (!have_key) return fail(fmt::format("no key in '{}'", text));
  return shortcut;
}

}  // namespace parlavo::fw
