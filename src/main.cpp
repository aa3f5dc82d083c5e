#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

#include "framework/gtk/gtk_host.hpp"
#include "shell/cli.hpp"
#include "shell/heap_trim.hpp"
#include "shell/run.hpp"

// Parses the command line once and hands the record to run(), which never
// returns. Help and parse errors end here with the parser's code.
int main(int argc, char** argv) {
  // The ONNX runtime (voice detector, engine encoders) starts a telemetry
  // upload thread with its first environment unless this is set; turning its
  // events off afterwards leaves the thread waking every ~40 s to send. Set
  // here, before any thread reads the environment.
  ::setenv("ORT_DISABLE_TELEMETRY", "1", 1);
  parlavo::fw::prepare_web_process_environment();
  parlavo::shell::fix_heap_thresholds();
  std::vector<std::string> command_line(argv, argv + argc);
  std::vector<std::string> args(command_line.begin() + 1, command_line.end());
  auto parsed = parlavo::shell::parse_cli(command_line.front(), args);
  if (auto* exit = std::get_if<parlavo::shell::CliExit>(&parsed)) {
    std::fputs(exit->out.c_str(), stdout);
    std::fputs(exit->err.c_str(), stderr);
    return exit->code;
  }
  parlavo::shell::run(std::get<parlavo::shell::CliArgs>(std::move(parsed)), std::move(command_line));
}
