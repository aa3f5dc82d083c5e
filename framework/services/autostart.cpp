/*
 * Manages a desktop entry that starts the program at login. enable() writes the file, disable()
 * removes it and is_enabled() reads it back, all three taking its location from entry_path() so
 * that they agree on one file. entry_text() builds the content and passes the program and each
 * argument through quote_exec_arg(). No state is kept in between; the file itself is the setting.
 */
#include "framework/services/autostart.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <sstream>

#include "runtime/file_io.hpp"

namespace parlavo::fw {

namespace fs = std::filesystem;

// Applies two layers of escaping, first the Exec key's quoting, then that of desktop-file strings.
// The argument $5 becomes "\$5" with its quotes and then "\\$5" in the file.
std::string quote_exec_arg(std::string_view arg) {
  static constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  const bool quote = arg.empty() || arg.find_first_of(kReserved) != std::string_view::npos;
  std::string inner;
  for (const char c : arg) {
    // A single "%" would begin a field code in an Exec line, so it is doubled. It does not force
    // quotes: 100% becomes 100%%.
    if (c == '%') {
      inner += "%%";
    } else if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) {
      inner += '\\';
      inner += c;
    } else {
      inner += c;
    }
  }
  if (quote) inner = "\"" + inner + "\"";
  // The desktop file's string values escape backslashes once more.
  std::string value;
  for (const char c : inner) {
    if (c == '\\') value += '\\';
    value += c;
  }
  return value;
}

Result<fs::path> Autostart::entry_path() const {
  fs::path base = options_.config_home;
  if (base.empty()) {
    // A relative XDG_CONFIG_HOME is ignored, as an empty one is, and HOME is tried next.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg && fs::path(xdg).is_absolute()) {
      base = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
      base = fs::path(home) / ".config";
    } else {
      return fail("the configuration folder could not be found (neither XDG_CONFIG_HOME nor HOME is set)");
    }
  }
  return base / "autostart" / (options_.name + ".desktop");
}

std::string Autostart::entry_text() const {
  fs::path exe = options_.executable;
  if (exe.empty()) {
    std::error_code ec;
    // Without a configured executable, the link to the running program's own file supplies the
    // path. The error_code form keeps a failed read from throwing.
    exe = fs::read_symlink("/proc/self/exe", ec);
  }
  std::string exec = quote_exec_arg(exe.string());
  for (const auto& a : options_.args) exec += " " + quote_exec_arg(a);
  return fmt::format(
      "[Desktop Entry]\nType=Application\nVersion=1.0\nName={}\nComment={} startup script\nExec={}\n"
      "StartupNotify=false\nTerminal=false\n",
      options_.name, options_.name, exec);
}

Status Autostart::enable() {
  auto path = entry_path();
  if (!path) return std::unexpected(path.error());
  return runtime::write_file_atomically(*path, entry_text());
}

Status Autostart::disable() {
  auto path = entry_path();
  if (!path) return std::unexpected(path.error());
  std::error_code ec;
  // remove() reports no error for a file that does not exist, so disabling twice succeeds.
  fs::remove(*path, ec);
  if (ec) return fail(fmt::format("could not remove {}: {}", path->string(), ec.message()));
  return {};
}

Result<bool> Autostart::is_enabled() const {
  auto path = entry_path();
  if (!path) return std::unexpected(path.error());
  // A desktop entry is a few lines; anything that is no regular file of a
  // reasonable size is no entry of ours.
  const auto text = runtime::read_regular_file(*path, 64 * 1024);
  // A missing or unreadable entry counts as disabled. An error is returned only when the
  // configuration folder cannot be determined.
  if (!text) return false;
  std::istringstream in(*text);
  // Only the [Desktop Entry] group counts; its keys are case-sensitive.
  bool in_entry = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with('[')) {
      // Every group header sets this anew, so keys below a later group such as "[Desktop Action
      // New]" are ignored.
      in_entry = line == "[Desktop Entry]";
      continue;
    }
    if (!in_entry) continue;
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    auto key = line.substr(0, eq);
    auto value = line.substr(eq + 1);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    // An entry can be present and still be switched off by either of these two keys, so the file's
    // existence alone does not decide. Spaces around "=" were removed above, which makes "Hidden =
    // true" match too.
    if (key == "Hidden" && value == "true") return false;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
  }
  return true;
}

}  // namespace parlavo::fw
