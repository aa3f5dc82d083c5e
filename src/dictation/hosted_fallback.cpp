/*
 * Stores hosted recognition as the mode and announces it only after the store accepted the change;
 * a failed write goes back unannounced.
 */
#include "dictation/hosted_fallback.hpp"

namespace parlavo::dictation {

Status write_hosted_recognition(settings::SettingsStore& store, const AnnounceSettingChange& announce) {
  auto written =
      store.update_settings([](settings::AppSettings& s) { s.recognition_mode = settings::RecognitionMode::Hosted; });
  if (!written) return written;
  if (announce) announce("recognition_mode", R"("hosted")");
  return {};
}

}  // namespace parlavo::dictation
