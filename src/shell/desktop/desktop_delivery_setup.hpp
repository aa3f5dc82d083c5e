#pragma once
// Text delivery as a normal start sets it up: the paste entry on the X11
// window system, the framework's clipboard and the shared key simulator
// (filled in once the main window's page asks for it), the window a
// dictation starts in, the clipboard restore thread reading the focused
// field over the accessibility bus, the field watch and command mode's
// records.

#include <memory>

#include "runtime/error.hpp"
#include "shell/desktop/desktop_parts.hpp"

namespace parlavo::delivery {
struct PasteContext;
namespace command_mode {
class CommandRecords;
}
namespace field_watch {
class FieldWatcher;
}
}  // namespace parlavo::delivery
namespace parlavo::platform {
class AccessibleFields;
}

namespace parlavo::shell {

struct DesktopDelivery {
  std::shared_ptr<delivery::PasteContext> paste;
  std::shared_ptr<delivery::command_mode::CommandRecords> records;
  std::shared_ptr<platform::AccessibleFields> fields;  // the focused field on the accessibility bus
  std::shared_ptr<delivery::field_watch::FieldWatcher> field_watch;
};

// Fails when the X11 window system or the framework's clipboard is missing.
Result<DesktopDelivery> make_desktop_delivery(const DesktopParts& parts);

}  // namespace parlavo::shell
