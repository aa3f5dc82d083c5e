/*
 * Builds a warning notice from two text keys, its remaining fields left empty.
 */
#include "dictation/ui_ports.hpp"

namespace parlavo::dictation {

Notice sign_in_required_notice() {
  return Notice{NoticeLevel::Warning, "notice.signInRequiredTitle", "notice.signInRequired", {}, {}, {}};
}

}  // namespace parlavo::dictation
