/*
 * Keeps the single selected microphone in step with the priority list and gives list entries their
 * canonical spelling.
 */
#include "settings/app_settings.hpp"

#include "text/unicode.hpp"

namespace parlavo::settings {

bool AppSettings::sync_selected_microphone() {
  std::optional<std::string> target;
  if (!microphone_priority.empty()) {
    const auto entry = text::trim(microphone_priority.front());
    // An entry such as " Default " is trimmed first, so it too leaves target empty and clears the
    // selection.
    if (!entry.empty() && !text::equals_ignore_ascii_case(entry, SYSTEM_DEFAULT_ENTRY)) target = std::string(entry);
  }
  if (selected_microphone == target) return false;
  selected_microphone = std::move(target);
  return true;
}

std::string normalize_microphone_entry(std::string_view entry) {
  if (text::equals_ignore_ascii_case(entry, SYSTEM_DEFAULT_ENTRY)) return std::string(SYSTEM_DEFAULT_ENTRY);
  return std::string(entry);
}

}  // namespace parlavo::settings
