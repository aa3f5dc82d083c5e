// How many threads the recogniser's operators get.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "engine/transcribe/src/engine_model.hpp"

namespace parlavo::transcribe_engine {
namespace {

// The processor count is passed in, so the table gives the same results on any machine; only the
// last check asks the real one.
TEST(RecogniserThreads, TheStrongTierTakesTwoWhereFourProcessorsAreFreeAndTheVariableRules) {
  struct Case {
    const char* variant;
    unsigned processors;
    std::optional<const char*> variable;
    int threads;
  };
  // Without the variable, tier-strong gets 2 threads from four processors up and 1 on three. A
  // usable value wins even over the processor count: "3" on two processors gives 3. "0", "two" and
  // "65" are ignored, leaving the tier's own number.
  const Case cases[] = {
      {"tier-strong", 4, std::nullopt, 2}, {"tier-strong", 16, std::nullopt, 2}, {"tier-strong", 3, std::nullopt, 1},
      {"tier-light", 16, std::nullopt, 1}, {"tier-strong", 2, "3", 3},           {"tier-light", 16, "2", 2},
      {"tier-strong", 8, "0", 2},          {"tier-strong", 8, "two", 2},         {"tier-light", 8, "65", 1},
  };
  for (const auto& c : cases) {
    if (c.variable) {
      ::setenv("TRANSCRIBE_THREADS", *c.variable, 1);
    } else {
      ::unsetenv("TRANSCRIBE_THREADS");
    }
    ModelPackage package;
    package.variant = c.variant;
    EXPECT_EQ(recogniser_threads(package, c.processors), c.threads)
        << c.variant << " on " << c.processors << " processors, TRANSCRIBE_THREADS=" << c.variable.value_or("(unset)");
  }
  ::unsetenv("TRANSCRIBE_THREADS");
  EXPECT_GE(available_processors(), 1U);
}

}  // namespace
}  // namespace parlavo::transcribe_engine
