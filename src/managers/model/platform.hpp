#pragma once
// What the catalogue and the tier offer ask of the machine.

#include <cstdint>
#include <optional>

namespace parlavo::model {

// Whether this program runs emulated on a processor of another
// architecture, where graphics acceleration is not used. Computed once per
// process. A native Linux build always runs natively.
bool running_under_arm64_emulation();

// Logical processors this process may run on; none when unknown.
std::optional<std::uint32_t> available_cpu_threads();
// Installed physical memory in bytes; none when it cannot be read.
std::optional<std::uint64_t> installed_memory_bytes();

}  // namespace parlavo::model
