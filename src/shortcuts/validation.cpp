/*
 * Checks shortcut strings against the backend that is to hold them, and picks the string a binding
 * uses there. For the framework's service the check is purely textual: the string is split at "+"
 * and each piece is trimmed and lower-cased, then compared with fixed names. For the other
 * backend, parse_hotkey decides. Failures come back as a Status with a message, and
 * binding_for_implementation runs the same check before it chooses a fallback.
 */
#include "shortcuts/validation.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include "shortcuts/hotkey.hpp"

namespace parlavo::shortcuts {

namespace {

// Compared with trimmed, lower-cased pieces, so an entry with a capital letter would never match.
// The array size is spelled out and has to change with the list.
constexpr std::array<std::string_view, 11> kFrameworkModifierNames = {
    "alt", "cmd", "win", "ctrl", "meta", "shift", "super", "option", "control", "command", "windows"};

// The casts to unsigned char matter: the C character functions are undefined for negative values,
// which a plain char can hold for non-ASCII bytes.
std::string trimmed_lower(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::string_view backend_display_name(Backend backend) {
  return backend == Backend::ZindleKeys ? "ZindleKeys" : "Framework global shortcuts";
}

Status validate_global_shortcut(std::string_view key) {
  if (trimmed_lower(key).empty()) return fail("Shortcut cannot be empty");
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (;;) {
    const auto end = key.find('+', start);
    // The last piece has no "+" after it, so npos is passed as the count and takes the rest: "
    // Ctrl + A" becomes "ctrl" and "a".
    pieces.push_back(trimmed_lower(key.substr(start, end == std::string_view::npos ? end : end - start)));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // Needs its own test, since neither name is in the modifier list: "ctrl+fn" would otherwise
  // count as having a main key.
  if (std::ranges::any_of(pieces, [](const auto& p) { return p == "fn" || p == "function"; })) {
    return fail("The 'fn' key is not supported by the framework's global shortcuts");
  }
  // "Ctrl+Shift" fails here because both pieces are modifiers. "ctrl+shift+space" passes thanks to
  // "space", and so does "f5" alone, as no modifier is demanded.
  const bool only_modifiers = std::ranges::all_of(
      pieces, [](const auto& p) { return std::ranges::find(kFrameworkModifierNames, p) != kFrameworkModifierNames.end(); });
  if (only_modifiers) {
    return fail("The framework's global shortcuts must include a main key (letter, number, F-key, etc.) in "
                "addition to modifiers");
  }
  return {};
}

Status validate_shortcut(std::string_view key, Backend backend) {
  if (backend == Backend::Framework) return validate_global_shortcut(key);
  // Tested before parsing, so a blank string gives the same message under both backends.
  if (trimmed_lower(key).empty()) return fail("Shortcut cannot be empty");
  if (auto parsed = parse_hotkey(key); !parsed) {
    return fail(fmt::format("Invalid shortcut for ZindleKeys: {}", parsed.error().message));
  }
  return {};
}

std::string binding_for_implementation(std::string_view id, std::string_view key, Backend backend) {
  if (!validate_shortcut(key, backend) && id == kPostProcessId && backend == Backend::Framework) {
    return "ctrl+shift+space";
  }
  return std::string(key);
}

bool is_cleanup_only(std::string_view id) {
  return id == "command_mode" || id == "undo_command" || id == kPostProcessId;
}

}  // namespace parlavo::shortcuts
