#include "shell/headless.hpp"

#include <cstdio>

namespace parlavo::shell {

int headless_cli(App&, const CliArgs&) {
  std::fputs("error: on-device recognition is not part of this build yet\n", stderr);
  return 1;
}

}  // namespace parlavo::shell
