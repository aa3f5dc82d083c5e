#pragma once
// The focused field of the program in front, found and read.

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace parlavo::platform {

// One focused field found by a probe, readable until released.
class ProbedField {
 public:
  virtual ~ProbedField() = default;
  // The field's whole text; nothing when it cannot be read or is empty.
  virtual std::optional<std::string> read_text() = 0;
  // The process of the field's program; 0 when not known.
  virtual pid_t pid() { return 0; }
};

// Finds the focused field, unless it belongs to an excluded program or is a
// password field.
class FieldProbe {
 public:
  virtual ~FieldProbe() = default;
  virtual std::unique_ptr<ProbedField> probe_focused_field(const std::vector<std::string>& exclusions) = 0;
};

}  // namespace parlavo::platform
