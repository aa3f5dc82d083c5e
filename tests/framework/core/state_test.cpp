/*
 * Checks that the state registry holds one object per type, keeps the first one registered, and
 * separates a lookup that may fail from one that ends the process.
 */
#include "framework/core/state.hpp"

#include <gtest/gtest.h>

namespace parlavo::fw {
namespace {

struct TranscriptionManager {
  int id = 0;
};

TEST(ManagedState, ASecondRegistrationKeepsTheFirst) {
  StateRegistry state;
  EXPECT_EQ(state.try_get<TranscriptionManager>(), nullptr);
  EXPECT_TRUE(state.manage(std::make_shared<TranscriptionManager>(TranscriptionManager{1})));
  // The refused object is dropped: the lookup below still yields id 1.
  EXPECT_FALSE(state.manage(std::make_shared<TranscriptionManager>(TranscriptionManager{2})));
  EXPECT_EQ(state.get<TranscriptionManager>()->id, 1);
}

TEST(ManagedStateDeathTest, GetOfAMissingTypeIsFatal) {
  StateRegistry state;
  EXPECT_EXIT(
      (void)state.get<TranscriptionManager>(), ::testing::ExitedWithCode(101),
      "state\\(\\) called before manage\\(\\) for parlavo::fw::\\(anonymous namespace\\)::TranscriptionManager");
}

}  // namespace
}  // namespace parlavo::fw
