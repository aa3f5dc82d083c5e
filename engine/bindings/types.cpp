/*
 * Maps the binding's enums to and from the engine's numbers by explicit cases, since enum order
 * and engine ids differ: CpuAccel comes third in the enum but has id 4.
 */
#include "engine/bindings/types.hpp"

namespace parlavo::transcribe_cpp {

std::uint32_t engine_id(Backend backend) {
  switch (backend) {
    case Backend::Auto:
      return 0;
    case Backend::Cpu:
      return 1;
    case Backend::CpuAccel:
      return 4;
    case Backend::Metal:
      return 2;
    case Backend::Vulkan:
      return 3;
    case Backend::Cuda:
      return 5;
  }
  // Reached only by a value outside the enumerators, which then counts as Auto.
  return 0;
}

std::string_view to_string(Backend backend) {
  switch (backend) {
    case Backend::Auto:
      return "Auto";
    case Backend::Cpu:
      return "Cpu";
    case Backend::CpuAccel:
      return "CpuAccel";
    case Backend::Metal:
      return "Metal";
    case Backend::Vulkan:
      return "Vulkan";
    case Backend::Cuda:
      return "Cuda";
  }
  return "Auto";
}

TimestampKind timestamp_kind_from(std::uint32_t code) {
  return code <= 4 ? static_cast<TimestampKind>(code) : TimestampKind::None;
}

}  // namespace parlavo::transcribe_cpp
