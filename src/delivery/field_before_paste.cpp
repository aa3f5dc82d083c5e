/*
 * Probes the focused field once before the paste and times the probe together with the first read.
 */
#include "delivery/field_before_paste.hpp"

#include "delivery/dictation_count.hpp"

namespace parlavo::delivery {

FieldBeforePaste look_at_field_before_paste(Timer& timer, FieldProbe* probe, const std::vector<std::string>& exclusions,
                                            const std::string& text) {
  FieldBeforePaste out;
  if (!probe) return out;
  const auto start = timer.now();
  out.probed = true;
  out.field = probe->probe_focused_field(exclusions);
  if (out.field) {
    // An unreadable text leaves the count at 0, the same as a field without the dictation.
    if (auto current = out.field->read_text()) out.shown_before = count_dictation(*current, text);
  }
  out.took = timer.now() - start;
  return out;
}

}  // namespace parlavo::delivery
