/*
 * Asks the platform's finder for the focused element within a time budget, leaving out excluded
 * programs by the path of their executable, and turns an element's shown text into valid UTF-8.
 */
#include "delivery/fields/focused_field.hpp"

#include "delivery/fields/field_text.hpp"
#include "text/utf8.hpp"

namespace parlavo::delivery::fields {

std::unique_ptr<platform::AccessibleElement> probe_focused_field(platform::FieldFinder& fields,
                                                                 const std::vector<std::string>& exclusions,
                                                                 const ImagePathLookup& image_path,
                                                                 std::chrono::milliseconds budget,
                                                                 bool* none_focused) {
  auto found = fields.find_focused_field(
      {.budget = budget,
       .excluded = [&](pid_t pid) { return is_excluded_application(image_path(pid), exclusions); }});
  // A refused element also comes back as null, so `refused` is what keeps a skipped field from
  // being reported as no focus.
  if (none_focused) *none_focused = !found.element && !found.refused;
  return std::move(found.element);
}

std::optional<std::string> read_field_text(platform::AccessibleElement& field) {
  auto text = field.shown_text(kMaxFieldTextChars);
  if (!text || text->empty()) return std::nullopt;
  return text::to_valid_utf8(*text);
}

}  // namespace parlavo::delivery::fields
