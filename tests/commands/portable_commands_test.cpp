// `is_portable` follows the process-wide portable decision; a binary of its
// own, because the decision is made once per process.

#include <gtest/gtest.h>

#include "commands/type_registry.hpp"
#include "settings/data_dir.hpp"
#include "support/app_fixture.hpp"
#include "support/temp_dir.hpp"

namespace parlavo::commands {
namespace {

using fw::testing::resolved;

TEST(IsPortable, FollowsThePortableDecision) {
  fw::testing::AppFixture f{build_type_registry().command_handler()};
  const auto call = [&] {
    auto c = f.host->page("main").invoke("is_portable", nlohmann::json::object());
    f.settle();
    return c.outcome();
  };
  EXPECT_EQ(call(), resolved("false"));  // undecided counts as not portable
  fw::testing::TempDir dir;
  settings::PORTABLE_DATA_DIR.initialise(dir.path);
  EXPECT_EQ(call(), resolved("true"));
}

}  // namespace
}  // namespace parlavo::commands
