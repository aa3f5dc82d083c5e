/*
 * Translates failure names and the dead-microphone signal into telemetry usage events.
 */
#include "commands/usage_counters.hpp"

namespace parlavo::commands {

using diagnostics::telemetry::UsageEvent;

void UsageCounters::record(std::string_view event) {
  // A name equal to neither constant is dropped silently.
  if (event == hosted::kStreamFailed) {
    telemetry_->record(UsageEvent::stream_failed());
  } else if (event == hosted::kUploadFailed) {
    telemetry_->record(UsageEvent::upload_failed());
  }
}

void UsageCounters::record_mic_dead() noexcept { telemetry_->record(UsageEvent::mic_dead()); }

}  // namespace parlavo::commands
