#pragma once

#include "tests/support/temp_dir.hpp"

namespace parlavo::engine_test {

using TempDir = parlavo::testing::TempDir;

}  // namespace parlavo::engine_test
