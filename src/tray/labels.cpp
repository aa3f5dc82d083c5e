/*
 * Keeps the tray's texts in one table keyed by language code and finds the entry for a given
 * interface language. labels_for sends the code through normalise_language, which yields only keys
 * the table holds, and falls back to English when it yields none. Callers get a copy of the texts,
 * so nothing outside can alter the table.
 */
#include "tray/labels.hpp"

#include <map>

#include "text/unicode.hpp"

namespace parlavo::tray::tray_i18n {

namespace {

// Keys must be lower-case, since lookups use a lower-cased code. The fields must be named in the
// order TrayLabels declares them, and one left out would silently be an empty string.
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

std::optional<std::string> normalise_language(std::string_view code) {
  const auto& table = translations();
  const std::string lowered = text::to_lower(code);
  if (table.contains(lowered)) return lowered;
  // "de_DE" is lowered to "de_de", misses the exact lookup and is cut to "de". Without a separator
  // find_first_of gives npos, so substr keeps the whole code: "fr" misses a second time and ends
  // as none, as does an empty code.
  const auto primary = lowered.substr(0, lowered.find_first_of("-_"));
  if (table.contains(primary)) return primary;
  return std::nullopt;
}

TrayLabels labels_for(std::string_view code) {
  // "en" is always present: the table is built above.
  return translations().at(normalise_language(code).value_or("en"));
}

}  // namespace parlavo::tray::tray_i18n
