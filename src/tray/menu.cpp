/*
 * Turns a snapshot of the tray's inputs into a menu tree, a tooltip and a one-line description of
 * a tree. The results depend only on the arguments, so equal inputs give equal menus.
 * build_tray_menu picks one of three shapes, and the full one calls a builder for each submenu.
 * The ids given here are what TrayActions::on_tray_menu_event later matches, so both sides have to
 * change together.
 */
#include "tray/menu.hpp"

#include "text/unicode.hpp"

namespace parlavo::tray {

namespace {

using fw::MenuItem;

MenuItem make(MenuItem::Kind kind, std::string id, std::string text, bool checked = false,
              std::vector<MenuItem> items = {}) {
  MenuItem out;
  out.kind = kind;
  out.id = std::move(id);
  out.text = std::move(text);
  out.checked = checked;
  out.items = std::move(items);
  return out;
}

MenuItem item(std::string id, std::string text) { return make(MenuItem::Kind::Normal, std::move(id), std::move(text)); }

MenuItem check(std::string id, std::string text, bool checked) {
  return make(MenuItem::Kind::Check, std::move(id), std::move(text), checked);
}

// Carries neither id nor text, which is why menu_shape writes a separator as "-" and not by its
// id.
MenuItem separator() { return make(MenuItem::Kind::Separator, {}, {}); }

MenuItem submenu(std::string id, std::string text, std::vector<MenuItem> items) {
  return make(MenuItem::Kind::Submenu, std::move(id), std::move(text), false, std::move(items));
}

MenuItem microphone_submenu(const MenuInputs& in, const TrayLabels& labels) {
  const auto& priority = in.microphone_priority;
  // Only the first entry of the priority list counts: an empty list, or one that starts with
  // "default" in any letter case, means the system default.
  const bool default_checked = priority.empty() || text::equals_ignore_ascii_case(priority.front(), "default");
  std::vector<MenuItem> items{check("microphone_select:default", labels.systemDefaultMicrophone, default_checked)};
  if (!in.devices.empty()) items.push_back(separator());
  for (const auto& device : in.devices) {
    // The tick follows the device recording would use, not the first one wished for. If the list
    // starts with "USB" but "Built-in" is in use, "Built-in" is ticked. With the default chosen no
    // device row is ticked, even though one is in use, and an unknown device leaves them all
    // unticked.
    const bool in_use = !default_checked && in.device_in_use && *in.device_in_use == device;
    items.push_back(check("microphone_select:" + device, device, in_use));
  }
  return submenu("microphone_submenu", labels.microphone, std::move(items));
}

MenuItem language_submenu(const MenuInputs& in, const TrayLabels& labels) {
  const auto& chosen = in.selected_language;
  std::vector<MenuItem> items{
      check("language_select:auto", labels.languageAuto, chosen == "auto"),
      check("language_select:de", labels.languageGerman, chosen == "de"),
      check("language_select:en", labels.languageEnglish, chosen == "en"),
  };
  // A stored code outside the three fixed rows, "fr" say, gets a row of its own with the bare code
  // as its text. That way exactly one row is ticked whatever the setting holds.
  if (chosen != "auto" && chosen != "de" && chosen != "en") {
    items.push_back(check("language_select:" + chosen, chosen, true));
  }
  return submenu("language_submenu", labels.language, std::move(items));
}

MenuItem recognition_submenu(const MenuInputs& in, const TrayLabels& labels) {
  using settings::RecognitionMode;
  return submenu("recognition_submenu", labels.recognition,
                 {check("recognition_select:local", labels.recognitionLocal,
                        in.recognition_mode == RecognitionMode::Local),
                  check("recognition_select:hosted", labels.recognitionHosted,
                        in.recognition_mode == RecognitionMode::Hosted)});
}

}  // namespace

std::vector<fw::MenuItem> build_tray_menu(const MenuInputs& in, const TrayLabels& labels) {
  auto open = item("open", labels.open);
  auto quit = item("quit", labels.quit);
  auto help = item("help", labels.help);
  // The gate goes first: a running dictation does not bring the busy shape
  // to a device that has to sign in.
  if (in.gate_mode == kGateSignInRequired) return {open, help, separator(), quit};
  auto copy = item("copy_last_transcript", labels.copyLastTranscript);
  // Every state other than Idle gets this shape, so a state added to the enum lands here too. The
  // submenus are left out, so settings cannot be changed from the menu meanwhile.
  if (in.state != TrayIconState::Idle) {
    return {item("cancel", labels.cancel), separator(), open, copy, separator(), quit};
  }
  return {open,
          copy,
          separator(),
          microphone_submenu(in, labels),
          language_submenu(in, labels),
          recognition_submenu(in, labels),
          separator(),
          help,
          item("support", labels.support),
          separator(),
          item("check_for_updates", labels.checkForUpdates),
          quit};
}

std::string tray_tooltip(bool field_watch_running, const TrayLabels& labels) {
  std::string tooltip = "Parlavo";
  if (field_watch_running) tooltip += "\n" + labels.learning;
  return tooltip;
}

// Recurses into submenus. The sign-in menu gives "open,help,-,quit"; a recognition submenu set to
// local gives "recognition_submenu[recognition_select:local*,recognition_select:hosted]".
std::string menu_shape(const std::vector<fw::MenuItem>& items) {
  std::string out;
  for (const auto& entry : items) {
    if (!out.empty()) out += ",";
    if (entry.kind == MenuItem::Kind::Separator) {
      out += "-";
      continue;
    }
    out += entry.id;
    if (entry.kind == MenuItem::Kind::Check && entry.checked) out += "*";
    if (entry.kind == MenuItem::Kind::Submenu) out += "[" + menu_shape(entry.items) + "]";
  }
  return out;
}

}  // namespace parlavo::tray
