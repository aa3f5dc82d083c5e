#pragma once
// The focused field as a clipboard paste finds it before its keystroke: found
// once per paste (the restore thread reads the same field afterwards rather
// than searching again), with how often it shows the dictation already and
// how long finding it took, for the paste's timing line.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "delivery/platform.hpp"

namespace parlavo::delivery {

struct FieldBeforePaste {
  bool probed = false;                 // a probe was asked; `field` is its answer
  std::shared_ptr<ProbedField> field;  // null: no readable field, or unknown
  std::size_t shown_before = 0;        // occurrences of the dictation already in the field
  Duration took{};
};

// `probe` may be null: nothing is looked at.
FieldBeforePaste look_at_field_before_paste(Timer& timer, FieldProbe* probe, const std::vector<std::string>& exclusions,
                                            const std::string& text);

}  // namespace parlavo::delivery
