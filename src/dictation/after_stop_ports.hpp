#pragma once
// The after-stop ports on the real managers: the recording and recognition
// managers, the history, the settings store, the dictation UI and the parts
// of the hosted service that are in use.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dictation/after_stop.hpp"
#include "dictation/app_context.hpp"
#include "dictation/postprocess.hpp"
#include "dictation/ui_ports.hpp"
#include "hosted/random_bytes.hpp"
#include "settings/app_settings.hpp"

namespace parlavo {
class Executor;
namespace account {
class AccountState;
}
namespace diagnostics::telemetry {
class Telemetry;
}
namespace hosted::local_reports {
class ReportQueue;
}
namespace recording {
class AudioRecordingManager;
}
namespace transcription {
class TranscriptionManager;
}
namespace settings {
class SettingsStore;
}
}  // namespace parlavo

namespace parlavo::dictation {

struct AfterStopParts {
  std::shared_ptr<recording::AudioRecordingManager> recording;
  std::shared_ptr<transcription::TranscriptionManager> transcription;
  std::shared_ptr<history::HistoryManager> history;
  std::shared_ptr<settings::SettingsStore> settings;
  std::shared_ptr<Executor> executor;
  std::shared_ptr<DictationUi> ui;
  std::shared_ptr<AppContextSlot> app_context;
  std::function<std::optional<std::string>()> device_label;
  // The hosted side; an empty function means the part is not in use.
  std::function<std::optional<pipeline::TranscriptionOutput>()> finish_stream;
  std::function<void()> abandon_stream;
  std::function<BatchAnswer(std::span<const float>, const std::optional<std::string>& supersedes)> transcribe_batch;
  std::function<void()> processing_finished;
  // Schedules the delivery job on the main thread; false when it could not.
  std::function<bool(DeliveryRequest)> deliver;
  // selected_language resolved for the model in use.
  std::function<std::string(const settings::AppSettings&)> effective_language;
  PostProcessServices post_process;
  std::shared_ptr<CleanupNoticeThrottle> throttle;
  // Hears whether each recording reached the disk; unset hears nothing.
  std::function<void(const Status&)> recording_written;
  std::shared_ptr<hosted::RandomBytes> random = std::make_shared<hosted::RandomBytes>();
  // The slot the notice's "insert anyway" action takes the held-back
  // transcript from; unset keeps none.
  std::function<void(std::string)> hold_back;
  // The daily usage counters; null counts nothing.
  std::shared_ptr<diagnostics::telemetry::Telemetry> telemetry;
  // The queue of on-device dictation reports and the account its upload runs
  // use; without either nothing is reported.
  std::shared_ptr<hosted::local_reports::ReportQueue> reports;
  std::shared_ptr<account::AccountState> account;
  // How long a report may take to reach the service before a refinement.
  std::chrono::milliseconds report_wait{5'000};
};

std::unique_ptr<AfterStopPorts> make_manager_after_stop_ports(AfterStopParts parts);

// The user's dictionary words in the order the outcome record wants them:
// custom words, the written forms of the replacements, then each shared
// dictionary's words and written forms; blanks and exact repeats left out.
std::vector<std::string> dictionary_terms(const settings::AppSettings& settings);

}  // namespace parlavo::dictation
