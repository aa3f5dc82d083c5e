#pragma once
// Text delivery as a normal start sets it up: the paste entry on the
// desktop this run is on (delivery::make_desktop_paste, as the desktop tests
// build theirs) with the settings, the shared key simulator (filled in once
// the main window's page asks for it) and the overlay's "on the clipboard"
// state, the field watch and command mode's records.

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

// Fails when the desktop's window system or the framework's clipboard is missing.
Result<DesktopDelivery> make_desktop_delivery(const DesktopParts& parts);

}  // namespace parlavo::shell
