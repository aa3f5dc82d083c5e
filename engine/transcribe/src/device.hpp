#pragma once

#include <cstdint>
#include <string>

namespace parlavo::transcribe_engine {

// The one compute device of this engine: the processor.
struct CpuDevice {
  std::string name = "CPU";
  std::string description;  // the processor's model name
  std::uint64_t total_memory = 0;
  std::uint64_t free_memory = 0;
};

const CpuDevice& cpu_device();

}  // namespace parlavo::transcribe_engine
