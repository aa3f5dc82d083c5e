#pragma once
// The focused field on the accessibility bus as the program opens it: the
// process's accessibility thread and the desktop's accessible fields on it.

#include <memory>

#include "platform/atspi/actor.hpp"
#include "platform/atspi/desktop_fields.hpp"

namespace parlavo::test {

inline std::shared_ptr<platform::atspi::DesktopFields> bus_fields() {
  return std::make_shared<platform::atspi::DesktopFields>(platform::atspi::AtspiActor::process_actor());
}

}  // namespace parlavo::test
