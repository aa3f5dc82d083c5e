// How long the terminal check may ask the accessibility bus: a program that
// holds a pseudo-terminal may be a terminal, where the wrong answer loses the
// dictation, so its check is given more time than any other program's.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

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
  // A child that holds no pseudo-terminal, then this process with one.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);

  auto fields = std::make_shared<BudgetRecorder>();
  AccessibleProgramNature nature(fields);
  nature.focused_role(child);
  nature.focused_role(::getpid());
  EXPECT_EQ(fields->budgets[child], kTerminalCheckBudget);
  EXPECT_EQ(fields->budgets[::getpid()], kTerminalCheckPtyBudget);
  EXPECT_GT(kTerminalCheckPtyBudget, kTerminalCheckBudget);

  // A check given more time than the longer one keeps it for both.
  AccessibleProgramNature unhurried(fields, 20s);
  unhurried.focused_role(child);
  unhurried.focused_role(::getpid());
  EXPECT_EQ(fields->budgets[child], 20s);
  EXPECT_EQ(fields->budgets[::getpid()], 20s);

  ::close(master);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

}  // namespace
}  // namespace parlavo::delivery::fields
