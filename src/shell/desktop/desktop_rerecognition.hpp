#pragma once
// The history's re-recognition of a stored recording on the running
// application: the hosted upload (declined in local mode), the recognition
// manager on the device and the dictation's post-processing.

#include <functional>
#include <memory>
#include <string>

#include "dictation/postprocess.hpp"
#include "managers/history/rerecognition.hpp"

namespace parlavo {
namespace hosted {
struct ServiceContext;
}
namespace transcription {
class TranscriptionManager;
}
namespace settings {
class SettingsStore;
}
}  // namespace parlavo

namespace parlavo::shell {

struct RerecognitionParts {
  std::shared_ptr<hosted::ServiceContext> service;
  std::shared_ptr<transcription::TranscriptionManager> transcription;
  std::shared_ptr<settings::SettingsStore> settings;
  dictation::PostProcessServices post_process;
  std::shared_ptr<dictation::CleanupNoticeThrottle> throttle;
  std::function<std::string(const settings::AppSettings&)> effective_language;
};

// The services with the parts they refer to kept alive by the pointer.
std::shared_ptr<history::RerecognitionServices> make_rerecognition_services(RerecognitionParts parts);

}  // namespace parlavo::shell
