#pragma once

#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>

namespace parlavo::devtool {

// Ends a subcommand with exit status `code` after printing `message`.
[[noreturn]] inline void stop(int code, const std::string& message) {
  std::fprintf(stderr, "error: %s\n", message.c_str());
  throw CLI::RuntimeError(code);
}

}  // namespace parlavo::devtool
