/*
 * Turns the path of the foreground program into a name that can be shown and sent along with a
 * dictation, and a language setting into a hint for the hosted service. The path is cut down to
 * its file name, reduced to a comparable key and looked up in a fixed table. A program the table
 * does not know falls back to its own file name. Nothing here keeps state, so the functions can be
 * called from more than one thread at once.
 */
#include "dictation/app_context.hpp"

#include <array>
#include <utility>

#include "delivery/paste_target.hpp"
#include "hosted/stream_client.hpp"

namespace parlavo::dictation {

namespace {

// Keyed by the comparable form of the executable name (no ".exe"). The
// Windows names first, kept for the names stored with older dictations; then
// the names Linux reports for a window's process, for the same applications
// and for the editors and terminals of the Linux desktops.
constexpr auto kKnownApplications = std::to_array<std::pair<std::string_view, std::string_view>>({
    {"outlook", "Outlook"},
    {"olk", "Outlook"},
    {"winword", "Word"},
    {"excel", "Excel"},
    {"powerpnt", "PowerPoint"},
    {"onenote", "OneNote"},
    {"ms-teams", "Microsoft Teams"},
    {"teams", "Microsoft Teams"},
    {"msedge", "Microsoft Edge"},
    {"chrome", "Google Chrome"},
    {"firefox", "Firefox"},
    {"brave", "Brave"},
    {"opera", "Opera"},
    {"vivaldi", "Vivaldi"},
    {"slack", "Slack"},
    {"discord", "Discord"},
    {"telegram", "Telegram"},
    {"whatsapp", "WhatsApp"},
    {"signal", "Signal"},
    {"thunderbird", "Thunderbird"},
    {"zoom", "Zoom"},
    {"notion", "Notion"},
    {"obsidian", "Obsidian"},
    {"evernote", "Evernote"},
    {"notepad", "Notepad"},
    {"notepad++", "Notepad++"},
    {"code", "Visual Studio Code"},
    {"code - insiders", "Visual Studio Code"},
    {"cursor", "Cursor"},
    {"devenv", "Visual Studio"},
    {"idea64", "IntelliJ IDEA"},
    {"pycharm64", "PyCharm"},
    {"webstorm64", "WebStorm"},
    {"rustrover64", "RustRover"},
    {"sublime_text", "Sublime Text"},
    {"windowsterminal", "Windows Terminal"},
    {"powershell", "PowerShell"},
    {"pwsh", "PowerShell"},
    {"cmd", "Command Prompt"},
    {"postman", "Postman"},
    {"figma", "Figma"},
    {"spotify", "Spotify"},
    {"explorer", "Windows Explorer"},
    // Linux: browsers.
    {"google-chrome", "Google Chrome"},
    {"chromium", "Chromium"},
    {"chromium-browser", "Chromium"},
    {"firefox-esr", "Firefox"},
    {"firefox-bin", "Firefox"},
    {"brave-browser", "Brave"},
    {"vivaldi-bin", "Vivaldi"},
    {"microsoft-edge", "Microsoft Edge"},
    // Linux: mail, chat and meetings.
    {"thunderbird-bin", "Thunderbird"},
    {"telegram-desktop", "Telegram"},
    {"signal-desktop", "Signal"},
    {"teams-for-linux", "Microsoft Teams"},
    {"zoom.real", "Zoom"},
    // Linux: notes and office.
    {"notion-app", "Notion"},
    {"soffice.bin", "LibreOffice"},
    {"figma-linux", "Figma"},
    // Linux: code editors.
    {"code-insiders", "Visual Studio Code"},
    {"code-oss", "Visual Studio Code"},
    {"codium", "Visual Studio Code"},
    {"idea", "IntelliJ IDEA"},
    {"pycharm", "PyCharm"},
    {"webstorm", "WebStorm"},
    {"rustrover", "RustRover"},
    // Linux: text editors.
    {"gedit", "gedit"},
    {"gnome-text-editor", "Text Editor"},
    {"mousepad", "Mousepad"},
    {"kate", "Kate"},
    {"kwrite", "KWrite"},
    {"pluma", "Pluma"},
    {"xed", "Xed"},
    {"geany", "Geany"},
    // Linux: terminals.
    {"gnome-terminal-server", "GNOME Terminal"},
    {"konsole", "Konsole"},
    {"xterm", "XTerm"},
    {"xfce4-terminal", "Xfce Terminal"},
    {"mate-terminal", "MATE Terminal"},
    {"lxterminal", "LXTerminal"},
    {"qterminal", "QTerminal"},
    {"tilix", "Tilix"},
    {"terminator", "Terminator"},
    {"alacritty", "Alacritty"},
    {"kitty", "kitty"},
    {"wezterm-gui", "WezTerm"},
    // Linux: file managers.
    {"nautilus", "Files"},
    {"dolphin", "Dolphin"},
    {"thunar", "Thunar"},
    {"nemo", "Nemo"},
});

// Cuts at the last dot only: "my.tool.exe" becomes "my.tool". A name without a dot comes back
// whole, and so does one whose only dot is the first character, such as ".profile", which would
// otherwise become empty.
std::string without_extension(const std::string& name) {
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

}  // namespace

std::optional<std::string> name_foreground_application(std::string_view image_path) {
  const auto file = delivery::base_name(image_path);
  // The key serves the lookup alone. The fallback below works on `file`, so an unknown program
  // keeps the spelling of its executable.
  const auto key = delivery::program_key(file);
  // A linear scan where the first equal key wins. Keys must match whole, so each variant of an
  // executable name needs its own row: "firefox" does not cover "firefox-esr". A new row must be
  // written in the form `program_key` returns, or it can never match.
  for (const auto& [executable, name] : kKnownApplications) {
    if (executable == key) return std::string(name);
  }
  // Any last extension goes here, not just ".exe": an unlisted "viewer.bin" is shown as "viewer".
  auto name = without_extension(file);
  // No file name gives no application rather than an empty one, so callers have a single case to
  // test.
  if (name.empty()) return std::nullopt;
  return name;
}

std::optional<std::string> hosted_language_hint(std::string_view selected_language) {
  // The choice of languages belongs to the stream client. Asking it here keeps this hint in step
  // with what the stream client itself accepts.
  return hosted::stream_client::language_for(selected_language);
}

}  // namespace parlavo::dictation
