#pragma once
// The machine as the tier offer and the hardware profile see it: the
// engine's graphics devices, enumerated once per process, and what the
// system reports about processors and memory. Managed state, so that
// `get_hardware_profile` and `tier_options` give one answer about the
// machine; tests bring a fixed machine.

#include <functional>
#include <memory>
#include <utility>

#include "managers/model/model_queries.hpp"

namespace parlavo::commands {

class MachineProfile {
 public:
  using FactsReader = std::function<model::MachineFacts()>;

  explicit MachineProfile(std::shared_ptr<model::GpuDeviceList> gpus, FactsReader read_facts = model::read_machine_facts)
      : gpus_(std::move(gpus)), read_facts_(std::move(read_facts)) {}

  model::HardwareProfile read() const { return model::hardware_profile(gpus_->options(), read_facts_()); }
  model::GpuDeviceList& gpus() const { return *gpus_; }

 private:
  std::shared_ptr<model::GpuDeviceList> gpus_;
  FactsReader read_facts_;
};

}  // namespace parlavo::commands
