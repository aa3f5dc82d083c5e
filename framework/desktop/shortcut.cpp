/*
 * Parses shortcut settings such as "ctrl+shift+k" into modifier bits and one key code, and writes
 * them back in a single normal form. parse_shortcut splits at plus signs and tries each piece as a
 * modifier, then as a key, through aliases and the table of known codes. text puts the modifiers
 * in a fixed order, and id hashes that text, so different spellings of one shortcut share an id.
 */
#include "framework/desktop/shortcut.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <utility>
#include <vector>

namespace parlavo::fw {

namespace {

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

// Built once, on first use. The spelling here is what find_key returns and what ends up in text
// and id, so changing an entry changes the ids of shortcuts using it.
const std::vector<std::string>& key_codes() {
  static const std::vector<std::string> codes = [] {
    std::vector<std::string> v;
    for (char c = 'A'; c <= 'Z'; ++c) v.push_back(std::string("Key") + c);
    for (char c = '0'; c <= '9'; ++c) {
      v.push_back(std::string("Digit") + c);
      v.push_back(std::string("Numpad") + c);
    }
    for (int f = 1; f <= 24; ++f) v.push_back(fmt::format("F{}", f));
    const std::array<std::string_view, 40> named{{
        "Space", "Enter", "Escape", "Tab", "Backspace", "Delete", "Insert", "Home", "End", "PageUp", "PageDown",
        "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "Minus", "Equal", "BracketLeft", "BracketRight",
        "Backslash", "Semicolon", "Quote", "Backquote", "Comma", "Period", "Slash", "CapsLock", "PrintScreen",
        "ScrollLock", "Pause", "NumLock", "ContextMenu", "NumpadAdd", "NumpadSubtract", "NumpadMultiply",
        "NumpadDivide", "NumpadDecimal", "NumpadEnter", "NumpadEqual", "IntlBackslash",
    }};
    v.insert(v.end(), named.begin(), named.end());
    return v;
  }();
  return codes;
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

// Compares in lower case but returns the table's spelling. "esc" becomes "escape" through the
// alias and comes back as "Escape"; a full code such as "keyk" matches directly.
std::optional<std::string> find_key(std::string_view piece) {
  auto name = lower(piece);
  for (const auto& [alias, code] : aliases()) {
    if (name == alias) name = lower(code);
  }
  // A single letter or digit gets its code's prefix: "k" becomes "keyk" and finds "KeyK", "5"
  // becomes "digit5" and finds "Digit5". Numpad digits need their full name.
  if (name.size() == 1 && std::isalpha(static_cast<unsigned char>(name[0]))) name = "key" + name;
  if (name.size() == 1 && std::isdigit(static_cast<unsigned char>(name[0]))) name = "digit" + name;
  for (const auto& code : key_codes()) {
    if (lower(code) == name) return code;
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

const std::vector<std::string>& shortcut_key_codes() { return key_codes(); }

std::uint32_t Shortcut::id() const {
  // FNV-1a over the text form: stable across runs and processes.
  std::uint32_t hash = 2166136261u;
  // Depends on unsigned 32-bit wraparound. The modifier order and key spelling in text feed the
  // hash, so altering either changes existing ids.
  for (const unsigned char c : text()) hash = (hash ^ c) * 16777619u;
  return hash;
}

// The order is fixed whatever was typed: "Super+Ctrl+k" comes out as "control+super+KeyK", which
// parse_shortcut accepts again.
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
  // The comparison includes the end so that a trailing plus is noticed: "ctrl+" leaves start at 5,
  // equal to the size, and the next piece is empty and fails. Empty text fails the same way.
  // Without another plus, end is the size and start moves past it, ending the loop.
  while (start <= text.size()) {
    const auto end = std::min(text.find('+', start), text.size());
    const auto piece = trim(text.substr(start, end - start));
    start = end + 1;
    if (piece.empty()) return fail(fmt::format("empty key in '{}'", text));
    if (const auto mod = find_modifier(piece)) {
      // Or-ing makes repeats harmless: "ctrl+control+k" equals "ctrl+k". Modifiers may also follow
      // the key.
      shortcut.mods |= *mod;
      continue;
    }
    const auto key = find_key(piece);
    if (!key) return fail(fmt::format("unknown key '{}'", piece));
    // Modifiers have left the loop body by now, so a second piece here is a second key, as in
    // "a+b".
    if (have_key) return fail(fmt::format("more than one key in '{}'", text));
    shortcut.code = *key;
    have_key = true;
  }
  // Modifiers alone, such as "ctrl+shift", are refused.
  if (!have_key) return fail(fmt::format("no key in '{}'", text));
  return shortcut;
}

}  // namespace parlavo::fw
