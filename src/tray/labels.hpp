#pragma once
// The tray's own texts in English and German. The front end keeps the same
// texts under the same keys in its "tray" section; the tray follows the
// interface language without it.

#include <string>
#include <string_view>

namespace parlavo::tray {

struct TrayLabels {
  std::string cancel, checkForUpdates, copyLastTranscript, help, language, languageAuto, languageEnglish,
      languageGerman, learning, microphone, open, quit, recognition, recognitionHosted, recognitionLocal, support,
      systemDefaultMicrophone;
};

namespace tray_i18n {

// The entry whose code equals `code` exactly; else the one for the part
// before the first "_" or "-"; else English. Case counts: "DE" is English.
TrayLabels labels_for(std::string_view code);

}  // namespace tray_i18n

}  // namespace parlavo::tray
