#include "delivery/paste_target.hpp"

#include <algorithm>
#include <array>

#include "text/unicode.hpp"

namespace parlavo::delivery {
namespace {

using namespace std::string_view_literals;

// The Windows names first, then the Linux executables of the same kind.
constexpr std::array kShellSurfaces{"searchapp.exe"sv, "searchhost.exe"sv, "shellexperiencehost.exe"sv,
                                    "startmenuexperiencehost.exe"sv};
constexpr std::array kRemoteDesktopClients{
    "mstsc.exe"sv,  "msrdc.exe"sv,     "msrdcw.exe"sv,    "wfica32.exe"sv,      "cdviewer.exe"sv, "vncviewer.exe"sv,
    "vmware-view.exe"sv,
    // Linux: FreeRDP, rdesktop, Remmina, the TigerVNC/TightVNC viewers, the
    // GNOME and KDE viewers, virt-viewer, Citrix Workspace.
    "xfreerdp"sv,   "sdl-freerdp"sv,   "wlfreerdp"sv,     "rdesktop"sv,         "remmina"sv,      "xtigervncviewer"sv,
    "xtightvncviewer"sv, "xvnc4viewer"sv, "gvncviewer"sv, "vinagre"sv,          "krdc"sv,         "remote-viewer"sv,
    "wfica"sv};
// Terminal emulators that paste the clipboard on Ctrl+Shift+V. (xterm and
// rxvt paste the primary selection on Shift+Insert and are not listed.)
constexpr std::array kTerminalEmulators{
    "gnome-terminal-server"sv, "konsole"sv,   "xfce4-terminal"sv, "mate-terminal"sv, "tilix"sv,
    "lxterminal"sv,            "qterminal"sv, "sakura"sv,         "terminology"sv,   "alacritty"sv,
    "kitty"sv,                 "wezterm-gui"sv, "terminator"sv,   "guake"sv,         "tilda"sv};

}  // namespace

std::span<const std::string_view> shell_surfaces() { return kShellSurfaces; }
std::span<const std::string_view> remote_desktop_clients() { return kRemoteDesktopClients; }
std::span<const std::string_view> terminal_emulators() { return kTerminalEmulators; }

std::string program_key(std::string_view name) {
  const auto trimmed = text::trim(name);
  std::string key(trimmed);
  for (auto& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (key.size() > 4 && key.ends_with(".exe")) key.resize(key.size() - 4);
  return key;
}

bool program_in(std::string_view name, std::span<const std::string_view> list) {
  const auto key = program_key(name);
  if (key.empty()) return false;
  for (auto entry : list) {
    if (program_key(entry) == key) return true;
  }
  return false;
}

bool is_shell_surface(std::string_view name) { return program_in(name, kShellSurfaces); }
bool is_remote_desktop_client(std::string_view name) { return program_in(name, kRemoteDesktopClients); }
bool is_terminal_emulator(std::string_view name) { return program_in(name, kTerminalEmulators); }

bool takes_no_paste_keystroke(std::span<const std::string> window_class) {
  static constexpr std::array kTypedTerminals{"xterm"sv, "uxterm"sv, "rxvt"sv, "urxvt"sv};
  return std::ranges::any_of(window_class, [](const std::string& name) { return program_in(name, kTypedTerminals); });
}

TerminalBy terminal_by_nature(ProgramNature& nature, pid_t pid, WindowId window,
                              std::optional<TerminalVerdict>& last) {
  if (pid <= 0) return TerminalBy::Neither;
  const auto decided = [&](TerminalBy by) {
    last = TerminalVerdict{.window = window, .pid = pid, .terminal = by != TerminalBy::Neither};
    return by;
  };
  const bool pty = nature.holds_pty_master(pid);
  const auto by_pty = [&](TerminalBy by) { return pty ? by : TerminalBy::Neither; };
  switch (nature.focused_role(pid, pty)) {
    case FocusedRole::Terminal:
      return decided(TerminalBy::Role);
    case FocusedRole::EditableText:
      return decided(TerminalBy::Neither);
    case FocusedRole::NotEditable:
      return decided(by_pty(TerminalBy::NotEditable));
    case FocusedRole::NoAccessibility:
      return decided(by_pty(TerminalBy::PseudoTerminal));
    case FocusedRole::Unknown:
      if (last && last->window == window && last->pid == pid && last->terminal) return TerminalBy::Remembered;
      return TerminalBy::Neither;
  }
  return TerminalBy::Neither;
}

std::string base_name(std::string_view path) {
  const auto slash = path.find_last_of("/\\");
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return std::string(text::trim(path));
}

std::optional<std::string> window_exe_name(WindowSystem& windows, WindowId window) {
  const auto pid = windows.window_pid(window);
  if (!pid || *pid <= 0) return std::nullopt;
  const auto path = windows.process_image_path(*pid);
  if (!path || path->empty()) return std::nullopt;
  return base_name(*path);
}

}  // namespace parlavo::delivery
