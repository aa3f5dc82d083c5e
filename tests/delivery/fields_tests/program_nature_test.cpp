// How long the terminal check may ask the accessibility bus: a program that
// holds a pseudo-terminal may be a terminal, where the wrong answer loses the
// dictation, so its check is given more time than any other program's.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>

#include "delivery/fields/field_probes.hpp"
#include "delivery/fields/focused_field.hpp"

namespace parlavo::delivery::fields {
namespace {

using namespace std::chrono_literals;

class BudgetRecorder final : public platform::AccessibleFields {
 public:
  platform::FoundField find_focused_field(const platform::FieldSearch&) override { return {}; }
  std::unique_ptr<platform::AccessibleElement> focused_element(std::chrono::milliseconds) override { return nullptr; }
  platform::FocusedRole focused_role(pid_t pid, std::chrono::milliseconds budget) override {
    budgets[pid] = budget;
    return platform::FocusedRole::Unknown;
  }
  std::map<pid_t, std::chrono::milliseconds> budgets;
};

TEST(ProgramNature, AProgramHoldingAPseudoTerminalGetsTheLongerCheck) {
  constexpr pid_t plain = 41;     // holds no pseudo-terminal
  constexpr pid_t with_pty = 42;  // holds one
  auto fields = std::make_shared<BudgetRecorder>();
  AccessibleProgramNature nature(fields);
  nature.focused_role(plain, false);
  nature.focused_role(with_pty, true);
  EXPECT_EQ(fields->budgets[plain], kTerminalCheckBudget);
  EXPECT_EQ(fields->budgets[with_pty], kTerminalCheckPtyBudget);
  EXPECT_GT(kTerminalCheckPtyBudget, kTerminalCheckBudget);

  // A check given more time than the longer one keeps it for both.
  AccessibleProgramNature unhurried(fields, 20s);
  unhurried.focused_role(plain, false);
  unhurried.focused_role(with_pty, true);
  EXPECT_EQ(fields->budgets[plain], 20s);
  EXPECT_EQ(fields->budgets[with_pty], 20s);
}

}  // namespace
}  // namespace parlavo::delivery::fields
