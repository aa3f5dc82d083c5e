#pragma once
// The daily usage counters as other subsystems report into them: the hosted
// clients' failures and the overlay's dead-microphone signal. Recording only
// queues, so the network and capture threads pay nothing for it; whether
// counting is on is the counters' own decision.

#include <memory>
#include <string_view>

#include "diagnostics/telemetry/telemetry.hpp"
#include "hosted/failure_counter.hpp"
#include "overlay/level_forwarding.hpp"

namespace parlavo::commands {

class UsageCounters final : public hosted::FailureCounter, public overlay::UsageQueue {
 public:
  explicit UsageCounters(std::shared_ptr<diagnostics::telemetry::Telemetry> telemetry)
      : telemetry_(std::move(telemetry)) {}

  void record(std::string_view event) override;
  void record_mic_dead() noexcept override;

 private:
  std::shared_ptr<diagnostics::telemetry::Telemetry> telemetry_;
};

}  // namespace parlavo::commands
