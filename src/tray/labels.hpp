#pragma once
// The tray's own texts in English and German. The front end keeps the same
// texts under the same keys in its "tray" section; the tray follows the
// interface language without it.

#include <optional>
#include <string>
#include <string_view>

namespace parlavo::tray {

struct TrayLabels {
  std::string cancel, checkForUpdates, copyLastTranscript, help, language, languageAuto, languageEnglish,
      languageGerman, learning, microphone, open, quit, recognition, recognitionHosted, recognitionLocal, support,
      systemDefaultMicrophone;
};

namespace tray_i18n {

// The interface language `code` names, by the rule the windows follow too:
// lower-cased, a language of the table exactly, else the part before the
// first "-" or "_"; none for any other ("de_DE" and "DE" are "de").
std::optional<std::string> normalise_language(std::string_view code);

// The texts of normalise_language(code); English without one.
TrayLabels labels_for(std::string_view code);

}  // namespace tray_i18n

}  // namespace parlavo::tray
