#include "tray/labels.hpp"

#include <map>

namespace parlavo::tray::tray_i18n {

namespace {

const std::map<std::string, TrayLabels, std::less<>>& translations() {
  // Built once (thread-safe static), read-only afterwards.
  static const std::map<std::string, TrayLabels, std::less<>> table{
      {"en",
       TrayLabels{
           .cancel = "Cancel",
           .checkForUpdates = "Check for updates",
           .copyLastTranscript = "Copy last dictation",
           .help = "Help",
           .language = "Dictation language",
           .languageAuto = "Automatic",
           .languageEnglish = "English",
           .languageGerman = "German",
           .learning = "Looking out for corrections in the field you dictated into",
           .microphone = "Microphone",
           .open = "Open Parlavo",
           .quit = "Quit",
           .recognition = "Recognition",
           .recognitionHosted = "Through Parlavo",
           .recognitionLocal = "On this device",
           .support = "Support and feedback",
           .systemDefaultMicrophone = "System default",
       }},
      {"de",
       TrayLabels{
           .cancel = "Abbrechen",
           .checkForUpdates = "Nach Updates suchen",
           .copyLastTranscript = "Letztes Diktat kopieren",
           .help = "Hilfe",
           .language = "Diktiersprache",
           .languageAuto = "Automatisch",
           .languageEnglish = "Englisch",
           .languageGerman = "Deutsch",
           .learning = "Achtet auf Korrekturen im Feld, in das du diktiert hast",
           .microphone = "Mikrofon",
           .open = "Parlavo öffnen",
           .quit = "Beenden",
           .recognition = "Erkennung",
           .recognitionHosted = "Über Parlavo",
           .recognitionLocal = "Auf diesem Gerät",
           .support = "Support und Feedback",
           .systemDefaultMicrophone = "Systemstandard",
       }},
  };
  return table;
}

}  // namespace

TrayLabels labels_for(std::string_view code) {
  const auto& table = translations();
  if (const auto found = table.find(code); found != table.end()) return found->second;
  const auto base = code.substr(0, code.find_first_of("_-"));
  if (const auto found = table.find(base); found != table.end()) return found->second;
  return table.at("en");  // always present: the table is built above
}

}  // namespace parlavo::tray::tray_i18n
